/*
 * Answers a package offer from the cache folder when a file there has the offered size and digest,
 * and otherwise passes the offer on. Fetch asks Look once per offer and stores the outcome in
 * verdict_, a miss included. Look has VerifyPackage check and hash the file, and sorts the result
 * into a match, a plain miss or a refusal with its reason. Keep sets the verdict directly once a
 * later source has saved the package.
 */
#include "installer_utils/cached_package.h"

#include "base/path.h"
#include "installer_utils/cache_folder.h"
#include "installer_utils/download_once.h"
#include "installer_utils/download_url.h"
#include "runlog/run_log.h"

namespace installer_utils {
namespace {

constexpr std::int64_t kMebibyte = 1024 * 1024;

// Nobody but this user may change the bytes about to be hashed: checked
// before any is read.
base::Error CheckCachedFile(const InputFile& file) {
  if (base::Error err = CheckCacheFolder()) return err;
  return file.CheckPrivate();
}

}  // namespace

std::optional<std::string> CachedPackage::ReusableName(const PackageOffer& offer) {
  if (offer.digest.empty()) return std::nullopt;
  std::optional<DownloadUrl> parsed = ParseDownloadUrl(offer.url);
  if (!parsed || parsed->scheme != "https") return std::nullopt;
  // CacheName may yield no name either, which the callers treat like any other offer that cannot
  // be reused.
  return offer.CacheName();
}

CachedPackage::Found CachedPackage::Look(const PackageOffer& offer) {
  std::optional<std::string> name = ReusableName(offer);
  if (!name) return {};
  const std::string path = base::JoinPath(LocaldataCacheFolder(), *name);

  // Every check is made before the bytes are hashed, the file's on the very
  // handle that is then read and kept: what is hashed is what the install gets.
  VerifyResult verified = VerifyPackage(path, offer.size, offer.digest, CheckCachedFile);
  // These are ordinary misses: refusal stays empty, so Fetch logs nothing. They are tested before
  // err so that neither is reported as a refusal.
  if (verified.not_found || verified.not_the_package) return {};
  if (verified.err) return {std::nullopt, base::ErrorText(verified.err)};
  const std::int64_t size = verified.package->Size();
  return {Match{path, *name, size, std::move(verified.package)}, ""};
}

PackageSource::Answer CachedPackage::Fetch(const base::ContextPtr&, const PackageOffer& offer,
                                           checklist::RunStep& step) {
  // A verdict without a match also counts as an answer, so a miss is not looked up again until the
  // offer changes or Forget or Keep is called.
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

  const std::int64_t size = match.size;
  runlog::Write("package " + match.name + " reused from the cache (" + std::to_string(size) +
                " bytes, size and SHA-512 as offered)");
  step.SetState(checklist::kStepStateInProgress);
  // Without an offered size no progress is shown. The message counts whole mebibytes, rounded
  // down: 5500000 bytes read as 5 of 5.
  if (offer.size >= 1) {
    step.SetProgressPercentage(100);
    step.SetLocalizedMessage(kMsgDownloadProgress, checklist::ParamMap{{"downloaded", size / kMebibyte},
                                                                       {"total", size / kMebibyte}});
  }
  step.SetLocalizedMessage(kMsgDownloadSaved, std::nullopt);
  step.SetState(checklist::kStepStateSuccess);
  DownloadResult reused{match.path, 0, nullptr, kSourceCache};
  // Copied, not moved, so the verdict keeps its share and a repeated Fetch can hand out the same
  // package.
  reused.package = match.package;
  return Answer::Done(std::move(reused));
}

void CachedPackage::Keep(const PackageOffer& offer, const DownloadResult& saved) {
  // A result of its own is the verdict already.
  if (saved.err || saved.source == kSourceCache) return;
  std::optional<std::string> name = ReusableName(offer);
  verdict_ = Verdict{offer, name ? std::optional<Match>(Match{saved.saved_path, *name, saved.bytes_written, saved.package})
                                 : std::nullopt};
}

}  // namespace installer_utils
