#include "installer_utils/cached_package.h"

#include <vector>

#include "base/path.h"
#include "installer_utils/base64.h"
#include "installer_utils/cache_folder.h"
#include "installer_utils/download_once.h"
#include "installer_utils/download_url.h"
#include "installer_utils/sha512.h"
#include "runlog/run_log.h"

namespace installer_utils {
namespace {

// Large blocks keep reading and hashing at the digest's own speed.
constexpr std::size_t kReadBlockSize = 1 << 20;
constexpr std::int64_t kMebibyte = 1024 * 1024;

}  // namespace

FileDigestResult DigestOfFile(InputFile& file) {
  NewSha512Result made = NewSha512();
  if (made.err) return {"", 0, made.err};
  std::vector<char> buffer(kReadBlockSize);
  std::int64_t total = 0;
  for (;;) {
    InputFile::ReadResult read = file.Read(buffer.data(), buffer.size());
    if (read.err) return {"", total, read.err};
    if (read.bytes == 0) break;
    made.hasher->Update(buffer.data(), read.bytes);
    total += static_cast<std::int64_t>(read.bytes);
  }
  Sha512SumResult sum = made.hasher->Sum();
  if (sum.err) return {"", total, sum.err};
  return {EncodeBase64(sum.digest), total, nullptr};
}

std::optional<std::string> CachedPackage::ReusableName(const PackageOffer& offer) {
  if (offer.digest.empty()) return std::nullopt;
  std::optional<DownloadUrl> parsed = ParseDownloadUrl(offer.url);
  if (!parsed || parsed->scheme != "https") return std::nullopt;
  return offer.CacheName();
}

CachedPackage::Found CachedPackage::Look(const PackageOffer& offer) {
  std::optional<std::string> name = ReusableName(offer);
  if (!name) return {};
  const std::string path = base::JoinPath(LocaldataCacheFolder(), *name);

  // Every check is made before the bytes are hashed, the file's on the very
  // handle that is then read: what is hashed is what the install gets.
  OpenInputResult opened = OpenRegularFileForReading(path);
  if (opened.not_found) return {};
  if (opened.err) return {std::nullopt, base::ErrorText(opened.err)};
  if (base::Error err = CheckCacheFolder()) return {std::nullopt, base::ErrorText(err)};
  if (base::Error err = opened.file->CheckPrivate()) return {std::nullopt, base::ErrorText(err)};

  const std::int64_t size = opened.file->Size();
  if (offer.size >= 1 && size != offer.size) return {};
  FileDigestResult digest = DigestOfFile(*opened.file);
  if (digest.err || digest.bytes != size || digest.digest != offer.digest) return {};
  return {Match{path, *name, size}, ""};
}

PackageSource::Answer CachedPackage::Fetch(const base::ContextPtr&, const PackageOffer& offer,
                                           checklist::RunStep& step) {
  if (!verdict_ || verdict_->offer != offer) {
    Found found = Look(offer);
    if (!found.refusal.empty()) {
      runlog::Write("package " + offer.CacheName().value_or("") + " not reused from the cache (" + found.refusal +
                    ")");
    }
    verdict_ = Verdict{offer, std::move(found.match)};
  }
  if (!verdict_->match) return Answer::PassOn();
  const Match& match = *verdict_->match;

  runlog::Write("package " + match.name + " reused from the cache (" + std::to_string(match.size) +
                " bytes, size and SHA-512 as offered)");
  step.SetState(checklist::kStepStateInProgress);
  if (offer.size >= 1) {
    step.SetProgressPercentage(100);
    step.SetLocalizedMessage(kMsgDownloadProgress, checklist::ParamMap{{"downloaded", match.size / kMebibyte},
                                                                       {"total", match.size / kMebibyte}});
  }
  step.SetLocalizedMessage(kMsgDownloadSaved, std::nullopt);
  step.SetState(checklist::kStepStateSuccess);
  return Answer::Done(DownloadResult{match.path, 0, nullptr, kSourceCache});
}

void CachedPackage::Keep(const PackageOffer& offer, const DownloadResult& saved) {
  // A result of its own is the verdict already.
  if (saved.err || saved.source == kSourceCache) return;
  std::optional<std::string> name = ReusableName(offer);
  verdict_ = Verdict{offer, name ? std::optional<Match>(Match{saved.saved_path, *name, saved.bytes_written})
                                 : std::nullopt};
}

}  // namespace installer_utils
