#include "installer_utils/download.h"

#include <ctime>
#include <utility>

#include "base/local_time.h"
#include "base/std_stream.h"
#include "installer_utils/cached_package.h"
#include "installer_utils/other_download.h"
#include "net/proxy/proxied_answer.h"
#include "runlog/run_log.h"
#include "tracking/http_error.h"

namespace installer_utils {
namespace {

using namespace std::chrono_literals;

// The waits before the second, third and fourth attempt; their count is
// the number of retries.
std::vector<std::chrono::milliseconds> transientRetryDelays = {5s, 15s, 45s};

// "5s" for whole seconds; shorter test delays show as "20ms".
std::string durationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

// One line on standard error, prefixed "YYYY/MM/DD HH:MM:SS " in local time.
void logLine(const std::string& message) {
  const std::tm local = base::LocalTime(std::time(nullptr));
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  // A GUI process may have no standard error; a failed write is dropped.
  base::WriteLine(base::StdStream::kErr, std::string(stamp) + " " + message);
  // The log stamps its lines itself, so it gets the message without the date.
  runlog::Write(message);
}

DownloadResult giveUp(DownloadResult last, checklist::RunStep& step) {
  step.SetLocalizedMessage(kMsgDownloadFailed, checklist::ParamMap{{"error", base::ErrorText(last.err)}});
  step.SetState(checklist::kStepStateError);
  return last;
}

}  // namespace

bool isTransientDownloadError(const base::Error& err) {
  // A sending failure is marked transient as a whole; a proxy's refusal
  // inside it may be certain.
  if (auto refused = base::As<net::ProxyRefusedTunnelError>(err); refused && refused->Permanent()) return false;
  if (base::As<transientDownloadError>(err)) return true;
  if (auto http = base::As<tracking::HTTPError>(err)) return http->StatusCode == 429 || http->StatusCode >= 500;
  return false;
}

PackageSource::Answer VendorDownload::Fetch(const base::ContextPtr& ctx, const PackageOffer& offer,
                                            checklist::RunStep& step) {
  for (std::size_t retry = 0;; ++retry) {
    DownloadResult last = downloadOnceFrom(ctx, {PackageLocation::Kind::kVendor, offer.url}, offer, step);
    if (!last.err) return Answer::Done(std::move(last));
    // The attempt has already reported the pause; a file in use is the
    // walk's to wait for (package_source.h).
    if (base::Is(last.err, base::Canceled()) || base::Is(last.err, errInUseByAnotherDownload)) {
      return Answer::Done(std::move(last));
    }
    if (!isTransientDownloadError(last.err) || retry >= transientRetryDelays.size()) {
      return Answer::Done(giveUp(std::move(last), step));
    }
    std::chrono::milliseconds delay = transientRetryDelays[retry];
    logLine("download of " + offer.file_name + " failed transiently (" + base::ErrorText(last.err) +
            "); retrying in " + durationText(delay));
    step.SetLocalizedMessage(
        kMsgDownloadInterrupted,
        checklist::ParamMap{{"seconds", std::chrono::duration_cast<std::chrono::seconds>(delay).count()}});
    if (ctx->WaitFor(delay)) {
      step.SetLocalizedMessage(kMsgDownloadPaused, std::nullopt);
      step.SetState(checklist::kStepStatePaused);
      return Answer::Done(DownloadResult{"", last.bytes_written, ctx->Err()});
    }
  }
}

DownloadResult DownloadFileToLocaldataCacheFolder(const base::ContextPtr& ctx, const std::string& url,
                                                  const std::string& file_name, std::int64_t expected_size,
                                                  const std::string& expected_digest, checklist::RunStep& step) {
  CachedPackage cache;
  OtherDownload other(cache);
  VendorDownload vendor;
  PackageSource* const chain[] = {&cache, &other, &vendor};
  // The vendor always answers.
  return *WalkSources(chain, ctx, {url, file_name, expected_size, expected_digest}, step).result;
}

ScopedRetryDelaysForTesting::ScopedRetryDelaysForTesting(std::vector<std::chrono::milliseconds> delays)
    : previous_(std::exchange(transientRetryDelays, std::move(delays))) {}

ScopedRetryDelaysForTesting::~ScopedRetryDelaysForTesting() { transientRetryDelays = std::move(previous_); }

}  // namespace installer_utils
