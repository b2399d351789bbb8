// The package download that the installer task calls: attempts into the
// cache folder, retried after transient failures with growing waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "checklist/run_step.h"
#include "installer_utils/download_once.h"
#include "installer_utils/package_source.h"

namespace installer_utils {

// The vendor's URL as a source: runs attempts until one succeeds, is
// paused, fails for good or the waits of the retry list (5 s, 15 s, 45 s)
// are used up; so at most four attempts. Reports each wait and the final
// failure through `step`, which ends in "Error" when the download gives up.
// Always answers: it is the last source of a chain.
class VendorDownload final : public PackageSource {
 public:
  Answer Fetch(const base::ContextPtr& ctx, const PackageOffer& offer, checklist::RunStep& step) override;
};

// The chain of the cached package (cached_package.h) and the vendor's URL,
// for one offer. Parameters as for downloadOnce.
DownloadResult DownloadFileToLocaldataCacheFolder(const base::ContextPtr& ctx, const std::string& url,
                                                  const std::string& file_name, std::int64_t expected_size,
                                                  const std::string& expected_digest, checklist::RunStep& step);

// Whether another attempt may cure `err`: a transientDownloadError in the
// chain, or else an HTTP status of 429 or 500 and above.
bool isTransientDownloadError(const base::Error& err);

// Replaces the waits between attempts for the lifetime of this object, so
// tests need not wait a minute; the program's own list comes back after.
class ScopedRetryDelaysForTesting {
 public:
  explicit ScopedRetryDelaysForTesting(std::vector<std::chrono::milliseconds> delays);
  ScopedRetryDelaysForTesting(const ScopedRetryDelaysForTesting&) = delete;
  ScopedRetryDelaysForTesting& operator=(const ScopedRetryDelaysForTesting&) = delete;
  ~ScopedRetryDelaysForTesting();

 private:
  std::vector<std::chrono::milliseconds> previous_;
};

}  // namespace installer_utils
