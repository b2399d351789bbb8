#include "installer_utils/package_source.h"

#include "installer_utils/download_url.h"

namespace installer_utils {

std::optional<std::string> PackageOffer::CacheName() const {
  if (!file_name.empty()) return file_name;
  std::optional<DownloadUrl> parsed = ParseDownloadUrl(url);
  return parsed ? FileNameFromUrl(*parsed) : std::nullopt;
}

PackageSource::Answer WalkSources(std::span<PackageSource* const> sources, const base::ContextPtr& ctx,
                                  const PackageOffer& offer, checklist::RunStep& step) {
  PackageSource::Answer walked;
  for (PackageSource* source : sources) {
    PackageSource::Answer answer = source->Fetch(ctx, offer, step);
    if (!answer.passed_on.empty()) {
      walked.passed_on += (walked.passed_on.empty() ? "" : "; ") + answer.passed_on;
    }
    if (answer.result) {
      walked.result = std::move(answer.result);
      break;
    }
  }
  return walked;
}

}  // namespace installer_utils
