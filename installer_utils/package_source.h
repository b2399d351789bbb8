// The package's sources as one chain: the offer a download is for, what a
// download returns, and the one interface that the cached file, each package
// mirror and the vendor's URL share, asked in order by WalkSources.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "checklist/run_step.h"
#include "installer_utils/verified_package.h"

namespace installer_utils {

// The package the manifest offers.
struct PackageOffer {
  std::string url;        // the vendor's https URL, or a bare file name beside a folder update source
  std::string file_name;  // the name in the cache folder; empty: the last segment of the URL's path
  std::int64_t size = 0;  // 0 or less: none
  std::string digest;     // standard base64 SHA-512; empty: none

  // `file_name`, or else the decoded last segment of the URL's path, or the
  // URL itself when it is a plain file name; nothing when none gives a name.
  std::optional<std::string> CacheName() const;

  bool operator==(const PackageOffer&) const = default;
};

// Where a saved package came from, as the run's outcome names it.
inline constexpr const char* kSourceDownloaded = "downloaded";
inline constexpr const char* kSourceCache = "reused from the cache";

// What a download returns: the saved path (empty unless it succeeded), the
// bytes accepted from the body, the error (null on success) and, on
// success, the package's source (one of the kSource texts) and the package
// itself, held unchanged for as long as the result lives (the installer's
// start keeps it until the process ends).
struct DownloadResult {
  // Failures name no source.
  DownloadResult(std::string saved_path = "", std::int64_t bytes_written = 0, base::Error err = nullptr,
                 std::string source = "")
      : saved_path(std::move(saved_path)), bytes_written(bytes_written), err(std::move(err)),
        source(std::move(source)) {}

  std::string saved_path;
  std::int64_t bytes_written = 0;
  base::Error err;
  std::string source;
  std::shared_ptr<const VerifiedPackage> package;
};

// One place the offered package may come from.
class PackageSource {
 public:
  struct Answer {
    // Ends the walk: the saved package, a pause, or a failure no later
    // source may cure.
    std::optional<DownloadResult> result;
    // Otherwise why this source passed the offer on, for the log ("mirror
    // <location>: not found"); empty when it has nothing to say.
    std::string passed_on;
    // WalkSources only: each reason joined in `passed_on`, on its own, in order.
    std::vector<std::string> reasons{};

    static Answer Done(DownloadResult result) { return {std::move(result), "", {}}; }
    static Answer PassOn(std::string why = "") { return {std::nullopt, std::move(why), {}}; }
  };

  virtual ~PackageSource() = default;

  // Reports through `step` as the download does.
  virtual Answer Fetch(const base::ContextPtr& ctx, const PackageOffer& offer, checklist::RunStep& step) = 0;
};

// Asks `sources` in order until one answers. The result is that answer's,
// or none when every source passed the offer on; `passed_on` joins the
// reasons of those that did with "; ", and `reasons` holds them one by one.
PackageSource::Answer WalkSources(std::span<PackageSource* const> sources, const base::ContextPtr& ctx,
                                  const PackageOffer& offer, checklist::RunStep& step);

}  // namespace installer_utils
