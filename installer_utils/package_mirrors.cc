/*
 * Each download pass becomes a chain of sources: the cached package, another download, the
 * mirrors, then the vendor's URL or the update source's folder. WalkSources takes that chain and
 * gives back a result or the reasons why it has none, and Pass turns these into the result's
 * source text, a log line or a failed step. The process-wide settings sit in function-local
 * statics that are replaced without a lock, so they must be set before other threads read them. A
 * PackageDownload carries over from pass to pass whether its mirrors were asked and why they did
 * not serve.
 */
#include "installer_utils/package_mirrors.h"

#include <cctype>
#include <utility>

#include "base/strings.h"
#include "installer_utils/cached_package.h"
#include "installer_utils/download.h"
#include "installer_utils/download_url.h"
#include "runlog/run_log.h"
#include "tracking/http_error.h"

namespace installer_utils {
namespace {

// With any style but kWindows a backslash is an ordinary file name character, so only '/' counts.
bool IsSeparator(char c, PathStyle style) { return c == '/' || (style == PathStyle::kWindows && c == '\\'); }

// Every byte but the unreserved ones as %XX.
std::string PathEscaped(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : name) {
    // Plain char may be signed: a negative value is undefined for std::isalnum and would index
    // before kHex.
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      // High half first: a space (0x20) gives "%20", and byte 0xC3 gives indexes 12 and 3, so
      // "%C3".
      out += {'%', kHex[byte >> 4], kHex[byte & 15]};
    }
  }
  return out;
}

// Built at first use, so it does not depend on the order in which files initialize their globals.
MirrorSettings& Settings() {
  static MirrorSettings settings;
  return settings;
}

std::optional<PackageMirror>& SourceFolder() {
  static std::optional<PackageMirror> folder;
  return folder;
}

// Stands for the mirrors in a chain when the offer has no size and digest
// that could prove a mirror's bytes.
class MirrorsNotUsed final : public PackageSource {
 public:
  Answer Fetch(const base::ContextPtr&, const PackageOffer&, checklist::RunStep&) override {
    runlog::Write(std::string("package ") + kWhy);
    return Answer::PassOn(kWhy);
  }

 private:
  static constexpr const char* kWhy = "mirrors not used: the offer has no size and SHA-512 digest";
};

// The message is set before the error state, and err is moved only after its text has been read.
// The empty path and zero size mean that no file was kept.
DownloadResult Fail(base::Error err, checklist::RunStep& step) {
  step.SetLocalizedMessage(kMsgDownloadFailed, checklist::ParamMap{{"error", base::ErrorText(err)}});
  step.SetState(checklist::kStepStateError);
  return {"", 0, std::move(err)};
}

}  // namespace

std::optional<PackageLocation> MirrorFile(const PackageMirror& mirror, const std::string& name,
                                          PathStyle style) {
  if (!IsPlainWindowsFileName(name) || name.find('%') != std::string::npos) return std::nullopt;
  if (mirror.kind == PackageMirror::Kind::kUrl) {
    // Nothing is put between the two parts, so a URL location must already end in '/'. "my
    // app.msi" is appended as "my%20app.msi".
    return PackageLocation{PackageLocation::Kind::kMirrorUrl, mirror.location + PathEscaped(name)};
  }
  std::string path = mirror.location;
  // back() needs a location that is not empty. A separator is added only where none ends the path:
  // with kWindows, "D:\pkgs" gets a backslash, while "D:/pkgs/" stays as it is.
  if (!IsSeparator(path.back(), style)) path += style == PathStyle::kWindows ? '\\' : '/';
  return PackageLocation{PackageLocation::Kind::kMirrorFolder, path + name};
}

std::string SourceFromVendorAfter(const std::vector<std::string>& mirror_failures) {
  constexpr std::size_t kNamed = 3;
  if (mirror_failures.empty()) return kSourceDownloaded;
  std::string text = "downloaded from the vendor after ";
  for (std::size_t i = 0; i < mirror_failures.size() && i < kNamed; ++i) {
    text += (i == 0 ? "" : "; ") + mirror_failures[i];
  }
  // Five failures name the first three and end in "; and 2 more"; exactly three add nothing.
  if (mirror_failures.size() > kNamed) text += "; and " + std::to_string(mirror_failures.size() - kNamed) + " more";
  return text;
}

void SetPackageMirrors(MirrorSettings settings) { Settings() = std::move(settings); }

const MirrorSettings& ProcessPackageMirrors() { return Settings(); }

void SetUpdateSourceFolder(std::optional<PackageMirror> folder) { SourceFolder() = std::move(folder); }

const std::optional<PackageMirror>& ProcessUpdateSourceFolder() { return SourceFolder(); }

std::string MirrorFailureCause(const base::Error& err) {
  // The first match wins, so an error that wraps several of these kinds gets the earliest cause. A
  // status of 404 or 410 reads "not found", while 403 reads "server returned 403".
  if (auto http = base::As<tracking::HTTPError>(err)) {
    if (http->StatusCode == 404 || http->StatusCode == 410) return "not found";
    return "server returned " + std::to_string(http->StatusCode);
  }
  if (base::Is(err, errNotInFolder)) return "not found";
  if (base::Is(err, errTooSlow)) return "too slow";
  if (base::Is(err, errHashMismatch)) return "digest mismatch";
  if (base::Is(err, errBadContentLength)) return "size mismatch";
  if (base::As<PathError>(err)) return "not readable";
  if (base::As<transientDownloadError>(err)) return "unreachable";
  return "failed";
}

PackageSource::Answer MirrorSource::Fetch(const base::ContextPtr& ctx, const PackageOffer& offer,
                                          checklist::RunStep& step) {
  std::optional<std::string> name = offer.CacheName();
  // An offer without a cache name and a name that MirrorFile refuses end alike: no attempt is
  // made, and the cause set below stands.
  std::optional<PackageLocation> file = name ? MirrorFile(mirror_, *name) : std::nullopt;
  std::string cause = "no file name to look up";
  std::string detail;
  if (file) {
    DownloadResult result = downloadOnceFrom(ctx, *file, offer, step);
    if (!result.err) {
      result.source = SourceFromMirror(mirror_.location, what_);
      runlog::Write("package from " + what_ + " " + mirror_.location);
      return Answer::Done(std::move(result));
    }
    // The attempt has already reported the pause; a file in use is the
    // walk's to wait for, and would be the next source's as well.
    if (base::Is(result.err, base::Canceled()) || ctx->Err() || base::Is(result.err, errInUseByAnotherDownload)) {
      return Answer::Done(std::move(result));
    }
    cause = MirrorFailureCause(result.err);
    detail = " (" + base::ErrorText(result.err) + "); trying the next source";
  }
  // Only the short cause travels on, to end up in the package's source or the final error; the
  // full error text goes to the log alone.
  std::string passed_on = what_ + " " + mirror_.location + ": " + cause;
  runlog::Write("package " + passed_on + detail);
  return Answer::PassOn(std::move(passed_on));
}

PackageDownload::PackageDownload(MirrorSettings settings, std::optional<PackageMirror> source_folder)
    : only_(settings.only) {
  for (PackageMirror& mirror : settings.mirrors) mirrors_.emplace_back(std::move(mirror));
  if (source_folder) source_folder_.emplace(std::move(*source_folder), "update source");
}

PackageSource* PackageDownload::OfferedLocation(const PackageOffer& offer) {
  // "pkg.msi" is read from the folder, while a full URL fails the plain-name test because of its
  // slashes. Without a source folder even a bare name goes to vendor_.
  if (source_folder_ && IsPlainWindowsFileName(offer.url)) return &*source_folder_;
  return &vendor_;
}

bool PackageDownload::AddMirrors(std::vector<PackageSource*>& chain, const PackageOffer& offer) {
  // Static because the chain keeps a pointer to it after this method returns; it holds no state,
  // so downloads can share it.
  static MirrorsNotUsed not_used;
  if (offer.digest.empty() || offer.size < 1) {
    chain.push_back(&not_used);
    return false;
  }
  // The chain points into mirrors_, which must not grow or shrink while a chain is in use. It is
  // filled in the constructor only.
  for (MirrorSource& mirror : mirrors_) chain.push_back(&mirror);
  return true;
}

DownloadResult PackageDownload::Pass(const base::ContextPtr& ctx, const PackageOffer& offer,
                                     checklist::RunStep& step) {
  std::vector<PackageSource*> chain = {&cache_, &other_};
  // Without only_, two mirrors are asked in pass 1 and skipped from pass 2 on. The flag is set
  // before the walk, so a first pass that ends before reaching them still uses up their turn.
  const bool ask_mirrors = only_ || (!mirrors_.empty() && !mirrors_asked_);
  bool mirrors_tried = false;
  if (ask_mirrors) {
    mirrors_asked_ = true;
    mirrors_tried = AddMirrors(chain, offer);
  }
  PackageSource* offered = OfferedLocation(offer);
  if (!only_) chain.push_back(offered);

  PackageSource::Answer answer = WalkSources(chain, ctx, offer, step);
  // Returns before causes_ is replaced, so the error names just what this pass tried: mirrors and
  // folder in the first pass, the folder without the mirrors later.
  if (!answer.result && offered != &vendor_ && !only_) return SourceFolderFailed(answer.passed_on, step);
  // Later passes that skip the mirrors still name why they did not serve.
  if (ask_mirrors) {
    causes_ = std::move(answer.passed_on);
    // Mirrors left out for want of a digest did not fail: the package is
    // plainly downloaded.
    failures_ = mirrors_tried ? std::move(answer.reasons) : std::vector<std::string>{};
  }
  if (!answer.result) return NoSource(step);
  // Keep gets failed results too, and sees the source text before it is rewritten below.
  cache_.Keep(offer, *answer.result);
  // A mirror or the cache sets a different source text, so this picks out the vendor. If a mirror
  // answered 404 in pass 1 and the vendor serves only in pass 2, the kept failures_ still name
  // that mirror. With no failures the source text stays plain, and just the log tells why the
  // mirrors were left out.
  if (!answer.result->err && answer.result->source == kSourceDownloaded && !mirrors_.empty()) {
    runlog::Write("package from the vendor (" + causes_ + ")");
    answer.result->source = SourceFromVendorAfter(failures_);
  }
  return std::move(*answer.result);
}

DownloadResult PackageDownload::SourceFolderFailed(const std::string& causes, checklist::RunStep& step) {
  runlog::Write("package from no source: " + causes);
  return Fail(base::NewError("the package is not served (" + causes + ")"), step);
}

DownloadResult PackageDownload::NoSource(checklist::RunStep& step) {
  // The vendor stays out even when every mirror entry was refused: the
  // administrator's restriction holds when the list cannot be used.
  if (mirrors_.empty()) causes_ = "no usable package mirror is set";
  runlog::Write("package from no source: no package mirror has it and PackageMirrorsOnly is set (" + causes_ + ")");
  return Fail(base::NewError("no package mirror has the package (" + causes_ + ")"), step);
}

}  // namespace installer_utils
