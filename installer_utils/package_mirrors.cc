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

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

bool IsSeparator(char c, PathStyle style) { return c == '/' || (style == PathStyle::kWindows && c == '\\'); }

// `\\server\share...` or `D:\...`; never the device namespaces `\\.\` and
// `\\?\`, which reach devices and raw volumes rather than folders.
bool IsAbsoluteWindowsFolder(std::string_view folder) {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (folder.size() >= 3 && std::isalpha(static_cast<unsigned char>(folder[0])) && folder[1] == ':' &&
      separator(folder[2])) {
    return true;
  }
  if (folder.size() < 5 || !separator(folder[0]) || !separator(folder[1])) return false;
  const std::string_view server = folder.substr(2, folder.find_first_of("\\/", 2) - 2);
  if (server.empty() || server == "." || server == "?") return false;
  // A share must follow the server.
  const std::size_t share = 2 + server.size() + 1;
  return share < folder.size() && !separator(folder[share]);
}

std::optional<PackageMirror> ParseEntry(std::string_view entry, PathStyle style) {
  if (StartsWithNoCase(entry, "http://") || StartsWithNoCase(entry, "https://")) {
    if (entry.find_first_of("?#") != std::string_view::npos || !ParseDownloadUrl(entry)) return std::nullopt;
    std::string base(entry);
    if (base.back() != '/') base += '/';
    return PackageMirror{PackageMirror::Kind::kUrl, std::move(base)};
  }
  const bool absolute = style == PathStyle::kWindows ? IsAbsoluteWindowsFolder(entry) : entry.front() == '/';
  if (!absolute) return std::nullopt;
  return PackageMirror{PackageMirror::Kind::kFolder, std::string(entry)};
}

// Every byte but the unreserved ones as %XX.
std::string PathEscaped(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += {'%', kHex[byte >> 4], kHex[byte & 15]};
    }
  }
  return out;
}

MirrorSettings& Settings() {
  static MirrorSettings settings;
  return settings;
}

DownloadResult Fail(base::Error err, checklist::RunStep& step) {
  step.SetLocalizedMessage(kMsgDownloadFailed, checklist::ParamMap{{"error", base::ErrorText(err)}});
  step.SetState(checklist::kStepStateError);
  return {"", 0, std::move(err)};
}

}  // namespace

MirrorList ParseMirrorList(std::string_view text, PathStyle style) {
  MirrorList list;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view entry = base::TrimBlanks(text.substr(start, end - start));
    start = end + 1;
    if (entry.empty()) continue;
    if (std::optional<PackageMirror> mirror = ParseEntry(entry, style)) {
      list.mirrors.push_back(std::move(*mirror));
    } else {
      list.notes.push_back("policy PackageMirrors entry " + std::string(entry) +
                           " ignored: not an http or https URL without query, nor an absolute folder");
    }
  }
  return list;
}

std::optional<PackageSource> MirrorFile(const PackageMirror& mirror, const std::string& name, PathStyle style) {
  if (!IsPlainWindowsFileName(name) || name.find('%') != std::string::npos) return std::nullopt;
  if (mirror.kind == PackageMirror::Kind::kUrl) {
    return PackageSource{PackageSource::Kind::kMirrorUrl, mirror.location + PathEscaped(name)};
  }
  std::string path = mirror.location;
  if (!IsSeparator(path.back(), style)) path += style == PathStyle::kWindows ? '\\' : '/';
  return PackageSource{PackageSource::Kind::kMirrorFolder, path + name};
}

void SetPackageMirrors(MirrorSettings settings) { Settings() = std::move(settings); }

const MirrorSettings& ProcessPackageMirrors() { return Settings(); }

std::string MirrorFailureCause(const base::Error& err) {
  if (auto http = base::As<tracking::HTTPError>(err)) {
    if (http->StatusCode == 404 || http->StatusCode == 410) return "not found";
    return "server returned " + std::to_string(http->StatusCode);
  }
  if (base::Is(err, errNotInFolder)) return "not found";
  if (base::Is(err, errHashMismatch)) return "digest mismatch";
  if (base::Is(err, errBadContentLength)) return "size mismatch";
  if (base::As<PathError>(err)) return "not readable";
  if (base::As<transientDownloadError>(err)) return "unreachable";
  return "failed";
}

std::optional<DownloadResult> PackageDownload::tryMirrors(const base::ContextPtr& ctx, const std::string& url,
                                                          const std::string& file_name,
                                                          std::int64_t expected_size,
                                                          const std::string& expected_digest,
                                                          checklist::RunStep& step) {
  causes_.clear();
  if (expected_digest.empty() || expected_size < 1) {
    causes_ = "mirrors not used: the offer has no size and SHA-512 digest";
    runlog::Write("package " + causes_);
    return std::nullopt;
  }
  std::optional<std::string> name = file_name;
  if (name->empty()) {
    std::optional<DownloadUrl> parsed = ParseDownloadUrl(url);
    name = parsed ? FileNameFromUrl(*parsed) : std::nullopt;
  }
  for (const PackageMirror& mirror : settings_.mirrors) {
    std::optional<PackageSource> source = name ? MirrorFile(mirror, *name) : std::nullopt;
    std::string cause = "no file name to look up";
    if (source) {
      DownloadResult result = downloadOnceFrom(ctx, *source, *name, expected_size, expected_digest, step);
      if (!result.err) {
        result.source = SourceFromMirror(mirror.location);
        runlog::Write("package from mirror " + mirror.location);
        return result;
      }
      // The attempt has already reported the pause.
      if (base::Is(result.err, base::Canceled()) || ctx->Err()) return result;
      cause = MirrorFailureCause(result.err);
      runlog::Write("package mirror " + mirror.location + ": " + cause + " (" + base::ErrorText(result.err) +
                    "); trying the next source");
    } else {
      runlog::Write("package mirror " + mirror.location + ": " + cause);
    }
    causes_ += (causes_.empty() ? "mirror " : "; mirror ") + mirror.location + ": " + cause;
  }
  return std::nullopt;
}

DownloadResult PackageDownload::Pass(const base::ContextPtr& ctx, const std::string& url,
                                     const std::string& file_name, std::int64_t expected_size,
                                     const std::string& expected_digest, checklist::RunStep& step) {
  if (settings_.mirrors.empty() && !settings_.only) {
    return DownloadFileToLocaldataCacheFolder(ctx, url, file_name, expected_size, expected_digest, step);
  }
  // A package an earlier run saved and that still matches needs no mirror.
  if (std::optional<DownloadResult> reused = ReuseCachedPackage(url, file_name, expected_size, expected_digest, step)) {
    return *reused;
  }
  if (settings_.only || !mirrors_asked_) {
    mirrors_asked_ = true;
    if (std::optional<DownloadResult> done =
            tryMirrors(ctx, url, file_name, expected_size, expected_digest, step)) {
      return std::move(*done);
    }
  }
  if (settings_.only) {
    // The vendor stays out even when every mirror entry was refused: the
    // administrator's restriction holds when the list cannot be used.
    if (settings_.mirrors.empty()) causes_ = "no usable package mirror is set";
    runlog::Write("package from no source: no package mirror has it and PackageMirrorsOnly is set (" + causes_ +
                  ")");
    return Fail(base::NewError("no package mirror has the package (" + causes_ + ")"), step);
  }
  DownloadResult result = DownloadFileToLocaldataCacheFolder(ctx, url, file_name, expected_size, expected_digest,
                                                             step);
  if (!result.err) runlog::Write("package from the vendor (" + causes_ + ")");
  return result;
}

}  // namespace installer_utils
