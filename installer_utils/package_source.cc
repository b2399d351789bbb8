#include "installer_utils/package_source.h"

#include "installer_utils/download_once.h"
#include "installer_utils/download_url.h"
#include "installer_utils/file_ops.h"

namespace installer_utils {

std::optional<std::string> PackageOffer::CacheName() const {
  if (!file_name.empty()) return file_name;
  if (IsPlainWindowsFileName(url)) return url;
  std::optional<DownloadUrl> parsed = ParseDownloadUrl(url);
  return parsed ? FileNameFromUrl(*parsed) : std::nullopt;
}

namespace {

// Walks that may start again after a download found its temporary file in
// use. Each new walk reaches the source that waits for the other download
// first; more than a few in a row means a holder that is not a download of
// this program (it did not show as one), and its error stands.
constexpr int kWalksAfterInUse = 3;

PackageSource::Answer walkOnce(std::span<PackageSource* const> sources, const base::ContextPtr& ctx,
                               const PackageOffer& offer, checklist::RunStep& step) {
  PackageSource::Answer walked;
  for (PackageSource* source : sources) {
    PackageSource::Answer answer = source->Fetch(ctx, offer, step);
    if (!answer.passed_on.empty()) {
      walked.passed_on += (walked.passed_on.empty() ? "" : "; ") + answer.passed_on;
      walked.reasons.push_back(std::move(answer.passed_on));
    }
    if (answer.result) {
      walked.result = std::move(answer.result);
      break;
    }
  }
  return walked;
}

bool foundInUse(const PackageSource::Answer& answer) {
  return answer.result && base::Is(answer.result->err, errInUseByAnotherDownload);
}

}  // namespace

PackageSource::Answer WalkSources(std::span<PackageSource* const> sources, const base::ContextPtr& ctx,
                                  const PackageOffer& offer, checklist::RunStep& step) {
  PackageSource::Answer walked = walkOnce(sources, ctx, offer, step);
  // Another run began the same download between this walk's look and its
  // own open: walk again, to wait for it and reuse what it saves.
  for (int walk = 1; foundInUse(walked) && walk < kWalksAfterInUse; ++walk) {
    walked = walkOnce(sources, ctx, offer, step);
  }
  if (foundInUse(walked)) {
    step.SetLocalizedMessage(kMsgDownloadFailed, checklist::ParamMap{{"error", base::ErrorText(walked.result->err)}});
    step.SetState(checklist::kStepStateError);
  }
  return walked;
}

}  // namespace installer_utils
