#include "installer_utils/download_once.h"

#include <array>
#include <chrono>
#include <optional>
#include <system_error>
#include <thread>

#include "base/path.h"
#include "installer_utils/base64.h"
#include "installer_utils/cache_folder.h"
#include "installer_utils/download_url.h"
#include "installer_utils/unfinished_downloads.h"
#include "net/http_client.h"
#include "net/redirect.h"
#include "net/url.h"
#include "runlog/run_log.h"
#include "tracking/http_error.h"

namespace installer_utils {

const base::Error errHashMismatch = base::NewError("hash mismatch");
const base::Error errBadContentLength = base::NewError("bad content length");
const base::Error errBodyExceedsExpectedSize = base::NewError("body exceeds the expected size");
const base::Error errNotInFolder = base::NewError("not in the folder");
const base::Error errTooSlow = base::NewError("too slow");

namespace {

using checklist::ParamMap;

constexpr std::size_t kCopyBufferSize = 32 * 1024;
constexpr std::int64_t kMebibyte = 1024 * 1024;

MirrorTimeBound mirrorTimeBound;
std::chrono::milliseconds heldPackageWaitBound = kHeldPackageWaitBound;
std::chrono::milliseconds heldPackageLookInterval = kHeldPackageLookInterval;

// The client every download shares. It has no overall time-out, so a slow
// but moving transfer may take as long as it needs; a connection that
// delivers nothing for a minute is treated as dropped, which the retry
// layer sees as a transient failure.
net::Client& defaultHttpClient() {
  static const std::unique_ptr<net::Client> client = [] {
    net::ClientOptions options;
    options.idle_timeout = std::chrono::seconds(60);
    options.max_redirects = 10;
    options.route_log_purpose = "package";
    return net::NewClient(options);
  }();
  return *client;
}

// The client of package mirrors: a mirror in the site answers at once or
// not at all, and one that does not must not hold up the vendor's URL.
net::Client& mirrorHttpClient() {
  static const std::unique_ptr<net::Client> client = [] {
    net::ClientOptions options;
    options.connect_timeout = kMirrorConnectTimeout;
    options.idle_timeout = kMirrorIdleTimeout;
    options.max_redirects = 10;
    options.route_log_purpose = "package mirror";
    return net::NewClient(options);
  }();
  return *client;
}

// A file of a mirror folder as a response body, so that it goes through the
// same copy, digest and checks as a downloaded one.
class FileBody final : public net::Response {
 public:
  explicit FileBody(std::unique_ptr<InputFile> file) : file_(std::move(file)) {}
  int StatusCode() const override { return 200; }
  std::int64_t ContentLength() const override { return file_->Size(); }
  std::optional<std::string> Header(const std::string&) const override { return std::nullopt; }
  net::ReadResult Read(char* buffer, std::size_t size) override {
    InputFile::ReadResult read = file_->Read(buffer, size);
    return {read.bytes, read.err};
  }

 private:
  std::unique_ptr<InputFile> file_;
};

// "<cause>: wrote N of M bytes", wrapping the cause.
base::Error sizeMismatchError(const base::Error& cause, std::int64_t written, std::int64_t of) {
  return base::WrapWithText(cause, base::ErrorText(cause) + ": wrote " + std::to_string(written) + " of " +
                                       std::to_string(of) + " bytes");
}

// Reports a pause when the context has been cancelled.
bool pauseCheck(const base::ContextPtr& ctx, checklist::RunStep& step) {
  if (!ctx->Err()) return false;
  step.SetLocalizedMessage(kMsgDownloadPaused, std::nullopt);
  step.SetState(checklist::kStepStatePaused);
  return true;
}

// Streams the whole body into `out`, one read of at most 32 KiB at a time.
base::Error copyBody(net::Response& body, Writer& out) {
  std::array<char, kCopyBufferSize> buffer;
  for (;;) {
    net::ReadResult read = body.Read(buffer.data(), buffer.size());
    if (read.bytes > 0) {
      Writer::Result written = out.Write(buffer.data(), read.bytes);
      if (written.err) return written.err;
    }
    if (read.err) return read.err;
    if (read.bytes == 0) return nullptr;
  }
}

// The cause of a failed copy that lies with this machine (the disk, or a
// crypto provider that cannot take a digest) rather than the network;
// another attempt will not cure it.
bool isLocalFailure(const base::Error& err) {
  return base::As<PathError>(err) != nullptr || base::Is(err, errDigestUnavailable);
}

// The end of a mirror attempt at its time bound (MirrorTimeBound). A chunk
// that arrives later is refused (writerWrapper::Deadline, which also covers
// a folder's reads); and the attempt's requests run under a context of their
// own that a timer cancels then, so that a request blocked on a mirror that
// trickles its headers or falls silent ends at the bound too, not at the
// idle time-out. Cancelling the run's context cancels it as well.
class AttemptDeadline {
 public:
  AttemptDeadline(const base::ContextPtr& run, std::chrono::milliseconds bound)
      : bound_(bound), at_(std::chrono::steady_clock::now() + bound) {
    follow_run_ = run->OnCancel([ctx = ctx_] { ctx->Cancel(); });
    try {
      timer_ = std::thread([ctx = ctx_, stop = stop_, at = at_] {
        if (!stop->WaitFor(at - std::chrono::steady_clock::now())) ctx->Cancel();
      });
    } catch (const std::system_error&) {
      // Without the timer the chunks' check alone holds, at the latest one
      // idle time-out after the bound.
    }
  }
  ~AttemptDeadline() {
    stop_->Cancel();
    if (timer_.joinable()) timer_.join();
  }
  AttemptDeadline(const AttemptDeadline&) = delete;
  AttemptDeadline& operator=(const AttemptDeadline&) = delete;

  const base::ContextPtr& Context() const { return ctx_; }
  std::chrono::steady_clock::time_point At() const { return at_; }

  // `err` as errTooSlow, saying what had arrived ("no answer", "N of M
  // bytes"), when the bound ended the transfer: the refused chunk, or the
  // cancellation once the bound has passed. Any other failure as it is.
  base::Error TooSlow(const base::Error& err, const std::string& arrived) const {
    const bool ended_here = base::Is(err, errTooSlow) ||
                            (base::Is(err, base::Canceled()) && std::chrono::steady_clock::now() >= at_);
    if (!ended_here) return err;
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(bound_).count();
    return base::WrapWithText(errTooSlow, "too slow: " + arrived + " within " + std::to_string(seconds) + " s");
  }

 private:
  const std::chrono::milliseconds bound_;
  const std::chrono::steady_clock::time_point at_;
  const base::ContextPtr ctx_ = base::Context::WithCancel();
  const base::ContextPtr stop_ = base::Context::WithCancel();
  base::Context::Registration follow_run_;
  std::thread timer_;
};

// Runs the checks and the rename once the body has been copied.
class Attempt {
 public:
  Attempt(const base::ContextPtr& ctx, checklist::RunStep& step) : ctx_(ctx), step_(step) {}

  DownloadResult Run(const PackageLocation& where, const PackageOffer& offer);

 private:
  // The response of `url` (the vendor's or a mirror's), or the failure.
  struct Opened {
    std::unique_ptr<net::Response> response;
    DownloadResult failure;
  };
  Opened send(net::Client& client, const std::string& url);
  Opened openFile(const std::string& path);
  // Copies the answer into the temporary file, checks it against the offer
  // and renames it.
  DownloadResult receive(net::Response& response, const std::string& what, const std::string& target_path,
                         const PackageOffer& offer);

  DownloadResult failCopy(const base::Error& copy_err, std::int64_t written);
  DownloadResult failSize(const base::Error& err, std::int64_t written);
  DownloadResult failDigest(const base::Error& err, std::int64_t written);

  // Puts the checked temporary file in place as `target_path` and holds the
  // final file, checked again: the package with `written` bytes and SHA-512
  // `digest` (empty: size only).
  DownloadResult place(const std::string& target_path, std::int64_t written, const std::string& digest);
  // After a rename that failed because another run holds the final file:
  // that file when it is this package, else the rename once the holder lets
  // go. Null when the rename has been made.
  std::optional<DownloadResult> settleWithHeldTarget(const std::string& target_path, const base::Error& rename_err,
                                                     std::int64_t written, const std::string& digest);
  DownloadResult saved(std::shared_ptr<const VerifiedPackage> package, std::int64_t written);

  // Removes the temporary file while this attempt still holds it.
  void removeTemp() { temp_->Remove(); }

  // The context of this attempt's requests.
  const base::ContextPtr& requestContext() const { return deadline_ ? deadline_->Context() : ctx_; }
  // `err`, or errTooSlow when a mirror's bound ended the transfer
  // (AttemptDeadline::TooSlow).
  base::Error tooSlow(const base::Error& err, const std::string& arrived) const {
    return deadline_ ? deadline_->TooSlow(err, arrived) : err;
  }

  const base::ContextPtr& ctx_;
  checklist::RunStep& step_;
  // A mirror's time bound, from the attempt's start; none for the vendor.
  std::optional<AttemptDeadline> deadline_;
  std::string temp_path_;
  // Held from the open until it is renamed or removed, so that no other
  // instance writes to it in between; listed all that time, so that the
  // process's end removes it while this attempt is blocked.
  std::unique_ptr<UnfinishedDownload> temp_;
};

DownloadResult Attempt::Run(const PackageLocation& where, const PackageOffer& offer) {
  step_.SetState(checklist::kStepStateInProgress);

  const bool vendor = where.kind == PackageLocation::Kind::kVendor;
  if (!vendor) deadline_.emplace(ctx_, mirrorTimeBound.For(offer.size));
  std::optional<std::string> name = offer.CacheName();
  if (where.kind != PackageLocation::Kind::kMirrorFolder) {
    std::optional<DownloadUrl> parsed = ParseDownloadUrl(where.location);
    // A URL that yields no usable name is refused like one that does not
    // parse: the target would be the cache folder itself or lie outside it.
    // So is plain http from the vendor: the package is installed silently,
    // and without a size or digest in the manifest nothing else would notice
    // a swap. A mirror is used only with both, so its scheme does not matter.
    if (!parsed || (vendor && parsed->scheme != "https")) name.reset();
  }
  // A name given for a mirror is checked here as the URL's own would be.
  if (!name || (!vendor && !IsPlainWindowsFileName(*name))) {
    std::string problem;
    if (where.kind != PackageLocation::Kind::kMirrorFolder) problem = net::UrlProblem(where.location);
    return {"", 0, base::NewError("invalid download URL" + (problem.empty() ? "" : ": " + problem))};
  }
  const std::string target_path = base::JoinPath(LocaldataCacheFolder(), *name);
  temp_path_ = target_path + ".part";

  Opened opened = where.kind == PackageLocation::Kind::kMirrorFolder
                      ? openFile(where.location)
                      : send(vendor ? defaultHttpClient() : mirrorHttpClient(), where.location);
  if (!opened.response) return opened.failure;
  // The response (and with it the body) is closed when `response` leaves
  // scope, on every path below.
  std::unique_ptr<net::Response> response = std::move(opened.response);
  return receive(*response, where.location, target_path, offer);
}

Attempt::Opened Attempt::send(net::Client& client, const std::string& url) {
  // Building a GET with no body and no headers of our own cannot fail once
  // the URL has parsed.
  net::Request request;
  request.method = "GET";
  request.url = url;

  net::SendResult sent = client.Send(requestContext(), request);
  if (!sent.err) return {std::move(sent.response), {}};
  if (pauseCheck(ctx_, step_)) return {nullptr, {"", 0, ctx_->Err()}};
  sent.err = tooSlow(sent.err, "no answer");
  step_.SetLocalizedMessage(kMsgDownloadFailed, ParamMap{{"error", base::ErrorText(sent.err)}});
  base::Error err = base::Wrapf("download failed", sent.err);
  // A refused redirect (to plain http, or to a Location that does not
  // parse) is certain, like an invalid download URL: no retry.
  if (base::Is(sent.err, net::errRedirectRefused)) return {nullptr, {"", 0, err}};
  return {nullptr, {"", 0, newTransientDownloadError(err)}};
}

Attempt::Opened Attempt::openFile(const std::string& path) {
  OpenInputResult opened = OpenRegularFileForReading(path);
  if (!opened.err) return {std::make_unique<FileBody>(std::move(opened.file)), {}};
  step_.SetLocalizedMessage(kMsgDownloadFailed, ParamMap{{"error", base::ErrorText(opened.err)}});
  base::Error err = base::Wrapf("download failed", opened.err);
  if (opened.not_found) err = base::WrapWithText(errNotInFolder, base::ErrorText(err));
  return {nullptr, {"", 0, err}};
}

DownloadResult Attempt::receive(net::Response& response, const std::string& what, const std::string& target_path,
                                const PackageOffer& offer) {
  if (int status = response.StatusCode(); status != 200) {
    step_.SetLocalizedMessage(kMsgDownloadFailedHttp, ParamMap{{"statusCode", std::int64_t{status}}});
    return {"", 0, tracking::NewHTTPError(status, base::NewError("downloading " + what))};
  }

  UnfinishedDownload::Opened opened = UnfinishedDownload::Open(temp_path_, OpenCacheFile);
  if (base::Is(opened.err, base::Canceled())) {
    // The process is ending without this download (the window was closed).
    pauseCheck(ctx_, step_);
    return {"", 0, base::Canceled()};
  }
  if (opened.err) {
    // A file in use is no failure to show: the walk waits for its holder.
    if (!base::Is(opened.err, errInUseByAnotherDownload)) step_.SetLocalizedMessage(kMsgFileOpenFailed, std::nullopt);
    return {"", 0, base::Wrapf("download failed", opened.err)};
  }
  temp_ = std::move(opened.download);

  progressReporter reporter(step_);
  writerWrapper wrapper;
  wrapper.Out = &temp_->File();
  wrapper.TotalBytes = offer.size;
  wrapper.Progress = [&reporter](std::int64_t done, std::int64_t total) { reporter(done, total); };
  wrapper.Context = ctx_;
  if (deadline_) wrapper.Deadline = deadline_->At();
  base::Error copy_err = copyBody(response, wrapper);
  const std::int64_t written = wrapper.bytesSoFar;
  copy_err = tooSlow(copy_err, std::to_string(written) + " of " + std::to_string(offer.size) + " bytes");

  if (base::Is(copy_err, errBodyExceedsExpectedSize)) {
    return failSize(sizeMismatchError(errBadContentLength, written, offer.size), written);
  }
  if (copy_err) return failCopy(copy_err, written);

  if (std::int64_t declared = response.ContentLength(); declared >= 0 && declared != written) {
    return failSize(newTransientDownloadError(sizeMismatchError(errBadContentLength, written, declared)), written);
  }
  if (offer.size >= 1 && offer.size != written) {
    return failSize(sizeMismatchError(errBadContentLength, written, offer.size), written);
  }
  writerWrapper::HashResult hash = wrapper.CheckedHash();
  if (!offer.digest.empty()) {
    // A digest that could not be taken is no verdict on the file.
    if (hash.err) return failDigest(hash.err, written);
    if (offer.digest != hash.text) {
      removeTemp();
      step_.SetLocalizedMessage(kMsgVerifyFailed, std::nullopt);
      return {"", written, errHashMismatch};
    }
  }
  return place(target_path, written, hash.text);
}

DownloadResult Attempt::place(const std::string& target_path, std::int64_t written, const std::string& digest) {
  if (base::Error err = temp_->RenameTo(target_path)) {
    std::optional<DownloadResult> settled = settleWithHeldTarget(target_path, err, written, digest);
    if (settled) return std::move(*settled);
  }
  // The bytes were hashed as they were written; from here the kept handle
  // holds them against change. Hashing them once more would only cover the
  // moment between the rename and this open, against a process of the user
  // (in an elevated run's folder nobody else can write at all), and would
  // read the whole package again: the size is checked on the kept handle.
  VerifyResult verified = VerifyPackage(target_path, written, "");
  if (verified.err) {
    step_.SetLocalizedMessage(kMsgDownloadFailed, ParamMap{{"error", base::ErrorText(verified.err)}});
    return {"", written, newTransientDownloadError(base::Wrapf("download failed", verified.err))};
  }
  return saved(std::move(verified.package), written);
}

std::optional<DownloadResult> Attempt::settleWithHeldTarget(const std::string& target_path,
                                                            const base::Error& rename_err, std::int64_t written,
                                                            const std::string& digest) {
  auto fail = [&](base::Error err) -> std::optional<DownloadResult> {
    removeTemp();
    return DownloadResult{"", written, std::move(err)};
  };
  if (!IsHeldAgainstDeletion(target_path)) {
    // No hold, or one let go since the rename: one more try decides.
    base::Error err = temp_->RenameTo(target_path);
    if (!err) return std::nullopt;
    if (!IsHeldAgainstDeletion(target_path)) return fail(base::Wrapf("download failed", err));
  }
  // The holder checked the same offer: its file is most often this very
  // package, read here through a handle of this attempt's own. Held so, it
  // cannot change while this attempt waits: one look decides.
  if (!digest.empty()) {
    VerifyResult theirs = VerifyPackage(target_path, written, digest);
    if (theirs.package) {
      removeTemp();
      runlog::Write("package " + target_path + ": the held file is the package received; taken as it is");
      return saved(std::move(theirs.package), written);
    }
  }
  runlog::Write("package " + target_path + ": held by another run; waiting for it to let go");
  step_.SetLocalizedMessage(kMsgWaitingForDownload, std::nullopt);
  const auto until = std::chrono::steady_clock::now() + heldPackageWaitBound;
  for (;;) {
    if (!IsHeldAgainstDeletion(target_path)) {
      base::Error err = temp_->RenameTo(target_path);
      if (!err) return std::nullopt;
      if (!IsHeldAgainstDeletion(target_path)) return fail(base::Wrapf("download failed", err));
    }
    if (std::chrono::steady_clock::now() >= until) {
      const auto seconds = std::chrono::ceil<std::chrono::seconds>(heldPackageWaitBound).count();
      base::Error err = base::WrapWithText(
          rename_err, "download failed: " + target_path + ": held by another run for " + std::to_string(seconds) +
                          " s: " + base::ErrorText(rename_err));
      // Reported by the source that gives up, as a failed rename always was.
      return fail(std::move(err));
    }
    if (ctx_->WaitFor(heldPackageLookInterval)) {
      pauseCheck(ctx_, step_);
      return fail(ctx_->Err());
    }
  }
}

DownloadResult Attempt::saved(std::shared_ptr<const VerifiedPackage> package, std::int64_t written) {
  step_.SetLocalizedMessage(kMsgDownloadSaved, std::nullopt);
  step_.SetState(checklist::kStepStateSuccess);
  DownloadResult result{package->Path(), written, nullptr, kSourceDownloaded};
  result.package = std::move(package);
  return result;
}

DownloadResult Attempt::failCopy(const base::Error& copy_err, std::int64_t written) {
  removeTemp();
  if (pauseCheck(ctx_, step_)) return {"", written, ctx_->Err()};
  step_.SetLocalizedMessage(kMsgDownloadFailed, ParamMap{{"error", base::ErrorText(copy_err)}});
  base::Error err = base::Wrapf("download failed", copy_err);
  if (!isLocalFailure(copy_err)) err = newTransientDownloadError(err);
  return {"", written, err};
}

DownloadResult Attempt::failSize(const base::Error& err, std::int64_t written) {
  removeTemp();
  step_.SetLocalizedMessage(kMsgDownloadIncomplete, std::nullopt);
  return {"", written, err};
}

// Not transient: the crypto provider, not the transfer, failed.
DownloadResult Attempt::failDigest(const base::Error& err, std::int64_t written) {
  removeTemp();
  step_.SetLocalizedMessage(kMsgDownloadFailed, ParamMap{{"error", base::ErrorText(err)}});
  return {"", written, base::Wrapf("download failed", err)};
}

}  // namespace

base::Error newTransientDownloadError(base::Error err) {
  return std::make_shared<transientDownloadError>(std::move(err));
}

Writer::Result writerWrapper::Write(const char* data, std::size_t size) {
  if (!hasher) {
    NewSha512Result made = NewSha512();
    if (made.err) return {0, made.err};
    hasher = std::move(made.hasher);
  }
  if (Context && Context->Done()) {
    return {0, base::NewError("paused download at " + std::to_string(bytesSoFar) + "/" +
                              std::to_string(TotalBytes))};
  }
  if (Deadline && std::chrono::steady_clock::now() > *Deadline) return {0, errTooSlow};
  hasher->Update(data, size);
  bytesSoFar += static_cast<std::int64_t>(size);
  if (Progress) Progress(bytesSoFar, TotalBytes);
  if (TotalBytes >= 1 && bytesSoFar > TotalBytes) return {0, errBodyExceedsExpectedSize};
  return Out->Write(data, size);
}

std::string writerWrapper::Hash() const { return CheckedHash().text; }

writerWrapper::HashResult writerWrapper::CheckedHash() const {
  if (!hasher) return {"", nullptr};
  Sha512SumResult sum = hasher->Sum();
  if (sum.err) return {"", sum.err};
  return {EncodeBase64(sum.digest), nullptr};
}

void progressReporter::operator()(std::int64_t done, std::int64_t total) {
  if (total < 1) return;
  // Truncating integer percentage, narrowed to its low 8 bits: past 100 it
  // keeps growing and from 128 on reads as negative, which a display takes
  // as "busy".
  std::int64_t percent = done * 100 / total;
  auto narrowed = static_cast<std::int8_t>(static_cast<std::uint8_t>(percent & 0xff));
  if (narrowed == last_) return;
  last_ = narrowed;
  step_.SetProgressPercentage(narrowed);
  step_.SetLocalizedMessage(kMsgDownloadProgress,
                            ParamMap{{"downloaded", done / kMebibyte}, {"total", total / kMebibyte}});
}

std::chrono::milliseconds MirrorTimeBound::For(std::int64_t size) const {
  const std::int64_t bytes = size > 0 ? size : 0;
  // Rounded up to the next millisecond.
  const std::int64_t transfer_ms = (bytes * 1000 + min_bytes_per_second - 1) / min_bytes_per_second;
  return base + std::chrono::milliseconds(transfer_ms);
}

ScopedMirrorTimeBoundForTesting::ScopedMirrorTimeBoundForTesting(MirrorTimeBound bound)
    : previous_(std::exchange(mirrorTimeBound, bound)) {}

ScopedMirrorTimeBoundForTesting::~ScopedMirrorTimeBoundForTesting() { mirrorTimeBound = previous_; }

ScopedHeldPackageWaitForTesting::ScopedHeldPackageWaitForTesting(std::chrono::milliseconds bound,
                                                                 std::chrono::milliseconds interval)
    : previous_bound_(std::exchange(heldPackageWaitBound, bound)),
      previous_interval_(std::exchange(heldPackageLookInterval, interval)) {}

ScopedHeldPackageWaitForTesting::~ScopedHeldPackageWaitForTesting() {
  heldPackageWaitBound = previous_bound_;
  heldPackageLookInterval = previous_interval_;
}

DownloadResult downloadOnce(const base::ContextPtr& ctx, const std::string& url, const std::string& file_name,
                            std::int64_t expected_size, const std::string& expected_digest,
                            checklist::RunStep& step) {
  return downloadOnceFrom(ctx, {PackageLocation::Kind::kVendor, url}, {url, file_name, expected_size, expected_digest},
                          step);
}

DownloadResult downloadOnceFrom(const base::ContextPtr& ctx, const PackageLocation& where,
                                const PackageOffer& offer, checklist::RunStep& step) {
  return Attempt(ctx, step).Run(where, offer);
}

}  // namespace installer_utils
