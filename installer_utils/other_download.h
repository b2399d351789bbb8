// Another run of the updater for the same user (a second session on a
// multi-session host, a logon task beside a Run key) downloading the same
// package into the same cache folder: its temporary file is held, and this
// run waits for it to end and then takes the package it saved and checked,
// rather than failing or fetching it a second time.
#pragma once

#include <chrono>

#include "base/context.h"
#include "checklist/run_step.h"
#include "installer_utils/cached_package.h"
#include "installer_utils/package_source.h"

namespace installer_utils {

// How long the other download's temporary file may stay held without
// growing before this run stops waiting. Twice the vendor attempt's idle
// time-out (60 s): a live download ends its own stalled attempt well within
// it (and the file is released), so only a holder that no longer runs (a
// stopped or hung process) reaches it. There is no bound on the whole wait:
// a healthy download of a large package on a slow line is waited for as
// long as it keeps growing, as this run's own download would be.
inline constexpr std::chrono::seconds kOtherDownloadStallBound{120};

// A source right after the cached package. When another writer holds the
// offer's temporary file in the cache folder, waits (cancellable through
// `ctx`, the window's close) while it grows, saying so on `step`, whose bar
// shows the other download's progress; once it is released, asks `cache` again, which reuses
// the package when the other run saved it with the offered size and digest.
// Passes the offer on when nobody holds the file, or when the other run
// ended without the package (this run then downloads it itself). Answers
// with a pause when cancelled, and with a failure (reported on `step`) when
// the file stopped growing for the stall bound.
class OtherDownload final : public PackageSource {
 public:
  explicit OtherDownload(CachedPackage& cache) : cache_(cache) {}
  Answer Fetch(const base::ContextPtr& ctx, const PackageOffer& offer, checklist::RunStep& step) override;

 private:
  CachedPackage& cache_;
};

// Replaces the stall bound and the interval between looks at the held file
// for the lifetime of this object, so tests need not wait minutes.
class ScopedOtherDownloadTimingForTesting {
 public:
  ScopedOtherDownloadTimingForTesting(std::chrono::milliseconds stall_bound, std::chrono::milliseconds look_interval);
  ScopedOtherDownloadTimingForTesting(const ScopedOtherDownloadTimingForTesting&) = delete;
  ScopedOtherDownloadTimingForTesting& operator=(const ScopedOtherDownloadTimingForTesting&) = delete;
  ~ScopedOtherDownloadTimingForTesting();

 private:
  std::chrono::milliseconds previous_stall_bound_;
  std::chrono::milliseconds previous_look_interval_;
};

}  // namespace installer_utils
