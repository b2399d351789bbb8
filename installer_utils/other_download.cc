#include "installer_utils/other_download.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "base/path.h"
#include "installer_utils/cache_folder.h"
#include "installer_utils/download_once.h"
#include "installer_utils/file_ops.h"
#include "runlog/run_log.h"

namespace installer_utils {
namespace {

using namespace std::chrono_literals;

std::chrono::milliseconds stallBound = kOtherDownloadStallBound;
// A second keeps the progress line as lively as the download's own, at the
// cost of one open per second.
std::chrono::milliseconds lookInterval = 1s;

enum class WaitEnd { kReleased, kCanceled, kStalled };

// Waits while a writer holds `part_path` and keeps it growing.
WaitEnd waitWhileHeld(const base::ContextPtr& ctx, const std::string& part_path, const PackageOffer& offer,
                      checklist::RunStep& step) {
  step.SetState(checklist::kStepStateInProgress);
  // The line says why this run waits; the bar shows the other download.
  step.SetLocalizedMessage(kMsgWaitingForDownload, std::nullopt);
  std::int8_t last_percent = -1;
  std::int64_t last_size = -1;
  auto last_growth = std::chrono::steady_clock::now();
  for (;;) {
    const HeldFileState state = LookAtHeldFile(part_path);
    if (!state.held) return WaitEnd::kReleased;
    const auto now = std::chrono::steady_clock::now();
    if (state.size != last_size) {
      last_size = state.size;
      last_growth = now;
      if (offer.size >= 1) {
        const auto percent = static_cast<std::int8_t>(std::clamp<std::int64_t>(state.size * 100 / offer.size, 0, 100));
        if (percent != last_percent) step.SetProgressPercentage(last_percent = percent);
      }
    } else if (now - last_growth >= stallBound) {
      return WaitEnd::kStalled;
    }
    if (ctx->WaitFor(lookInterval)) return WaitEnd::kCanceled;
  }
}

}  // namespace

PackageSource::Answer OtherDownload::Fetch(const base::ContextPtr& ctx, const PackageOffer& offer,
                                           checklist::RunStep& step) {
  std::optional<std::string> name = offer.CacheName();
  if (!name) return Answer::PassOn();
  const std::string part_path = base::JoinPath(LocaldataCacheFolder(), *name) + ".part";
  if (!LookAtHeldFile(part_path).held) return Answer::PassOn();

  runlog::Write("package " + *name + ": waiting for another download of it to end");
  switch (waitWhileHeld(ctx, part_path, offer, step)) {
    case WaitEnd::kCanceled:
      step.SetLocalizedMessage(kMsgDownloadPaused, std::nullopt);
      step.SetState(checklist::kStepStatePaused);
      return Answer::Done(DownloadResult{"", 0, ctx->Err()});
    case WaitEnd::kStalled: {
      base::Error err = base::NewError(
          "download failed: " + part_path + ": in use by another download that has not progressed for " +
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(stallBound).count()) + "s");
      step.SetLocalizedMessage(kMsgDownloadFailed, checklist::ParamMap{{"error", base::ErrorText(err)}});
      step.SetState(checklist::kStepStateError);
      return Answer::Done(DownloadResult{"", 0, std::move(err)});
    }
    case WaitEnd::kReleased:
      break;
  }
  runlog::Write("package " + *name + ": the other download has ended");
  // The other run has saved the package under its final name, or failed:
  // the cache decides which, with a fresh look.
  cache_.Forget();
  return cache_.Fetch(ctx, offer, step);
}

ScopedOtherDownloadTimingForTesting::ScopedOtherDownloadTimingForTesting(std::chrono::milliseconds stall_bound,
                                                                         std::chrono::milliseconds look_interval)
    : previous_stall_bound_(std::exchange(stallBound, stall_bound)),
      previous_look_interval_(std::exchange(lookInterval, look_interval)) {}

ScopedOtherDownloadTimingForTesting::~ScopedOtherDownloadTimingForTesting() {
  stallBound = previous_stall_bound_;
  lookInterval = previous_look_interval_;
}

}  // namespace installer_utils
