// Faults injected through the real HTTPS test service and the real file
// system, run through the retrying download that the installer task calls:
// each must end in the documented error and step state, leave no ".part"
// file behind and return. Single-attempt outcomes (a reset copy, a body past
// the expected size, a full disk, a folder in the target's place) are in
// download_once_test.cc; the retry pacing is in download_retry_test.cc.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <utility>

#include "installer_utils/download.h"
#include "installer_utils/download_fixture_for_test.h"
#include "tracking/http_error.h"

#ifdef _WIN32
#include <windows.h>

#include "base/utf.h"
#endif

namespace installer_utils {
namespace {

using namespace std::chrono_literals;

const std::string kPausedCalls[] = {"msg desktopWindowsInstaller.status.downloadPaused", "state Paused"};
const std::string kOpenFailed = "msg desktopWindowsInstaller.status.fileOpenFailed";
// The waits are shortened to well under a second.
const std::string kInterrupted = "msg desktopWindowsInstaller.status.downloadInterrupted {seconds=0}";
const std::string kFailedPrefix = "msg desktopWindowsInstaller.status.downloadFailed {error=\"";


// Every test here retries at once.
class FaultInjectionTest : public DownloadTest {
 protected:
  ScopedRetryDelaysForTesting delays_{{10ms, 10ms, 10ms}};
};

// Faults that another attempt might cure, present at every attempt: four
// attempts, then the give-up report and state "Error".
TEST_F(FaultInjectionTest, TransientFaultAtEveryAttemptGivesUpAfterFourAttempts) {
  struct Row {
    std::string what;
    std::function<std::string()> url;  // built after the row's tag is set
    // HTTP statuses of the four attempts; empty for faults below HTTP,
    // which end in "download failed: <cause>".
    std::vector<int> statuses;
    std::string cause_mentions;  // for faults below HTTP: a part of the cause on every backend
    int requests;              // recorded by the service over the four attempts
  };
  // A redirect from https to http is no such fault: it is refused for
  // certain, after one attempt (download_retry_test.cc).
  const std::string expired = testing_support::ServiceUrl("QX_TEST_EXPIRED_URL");
  const std::string wronghost = testing_support::ServiceUrl("QX_TEST_WRONGHOST_URL");
  ASSERT_FALSE(expired.empty() || wronghost.empty());
  const std::string kTlsRefused = "TLS certificate verification failed";
  const std::vector<Row> rows = {
      {"connection reset mid-body", [&] { return Url("size=200000&drop_after=40000"); }, {}, "", 4},
      // Eleven answers per attempt, each one a redirect: the client gives up
      // after following ten.
      {"redirect loop past 10", [&] { return Url("hops=11&size=10"); }, {}, "redirect", 4 * 11},
      // The handshake fails, so no request reaches the service.
      {"expired certificate", [&] { return expired + "/dl/setup.msi?size=10&tag=" + tag_; }, {}, kTlsRefused, 0},
      {"certificate for another host", [&] { return wronghost + "/dl/setup.msi?size=10&tag=" + tag_; }, {},
       kTlsRefused, 0},
      // Retry-After is not honoured: the fixed waits apply.
      {"429 storm asking for an hour's pause", [&] { return Url("status=429&hdr=Retry-After:3600"); },
       {429, 429, 429, 429}, "", 4},
      {"5xx storm", [&] { return Url("seq=" + tag_ + "&statuses=500,502,504,503&size=10"); },
       {500, 502, 504, 503}, "", 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    tag_ = testing_support::UniqueTag("transient");
    const std::string url = row.url();
    RecordingStep step;

    DownloadResult result = DownloadFileToLocaldataCacheFolder(ctx_, url, "", 0, "", step);

    ASSERT_NE(result.err, nullptr);
    const std::string text = base::ErrorText(result.err);
    EXPECT_TRUE(isTransientDownloadError(result.err));
    EXPECT_FALSE(base::Is(result.err, base::Canceled()));
    Calls expected;
    if (row.statuses.empty()) {
      ASSERT_TRUE(text.starts_with("download failed: ")) << text;
      EXPECT_NE(text.find(row.cause_mentions), std::string::npos) << text;
      EXPECT_TRUE(base::As<transientDownloadError>(result.err));
    } else {
      EXPECT_EQ(text, "http error " + std::to_string(row.statuses.back()) + ": downloading " + url);
      auto http = base::As<tracking::HTTPError>(result.err);
      ASSERT_NE(http, nullptr);
      EXPECT_EQ(http->StatusCode, row.statuses.back());
    }
    // A failure below HTTP reports its cause at each attempt; the cause
    // may read differently from one attempt to the next (a reset can come
    // before or after the headers), so only the last one must be the
    // returned error's.
    Calls calls = WithoutProgress(step.Calls());
    std::string last_attempt_report;
    for (std::string& call : calls) {
      if (row.statuses.empty() && call.starts_with(kFailedPrefix) && call != Failed(text)) {
        EXPECT_NE(call.find(row.cause_mentions), std::string::npos) << call;
        last_attempt_report = std::exchange(call, "attempt failed");
      }
    }
    if (row.statuses.empty()) {
      EXPECT_EQ(last_attempt_report, Failed(text.substr(std::string("download failed: ").size())));
    }
    for (int attempt = 0; attempt < 4; ++attempt) {
      expected.push_back(kInProgress);
      expected.push_back(row.statuses.empty() ? "attempt failed" : FailedHttp(row.statuses[attempt]));
      if (attempt < 3) expected.push_back(kInterrupted);
    }
    expected.push_back(Failed(text));
    expected.push_back(kError);
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(Requests(), row.requests);
    EXPECT_EQ(result.saved_path, "");
    EXPECT_EQ(FilesInCache(), std::set<std::string>{}) << "no target and no temporary file";
  }
}

// Cancellation (the user closing the window) in the phases that the
// attempt and retry tests do not reach: the download ends at once as
// paused, reports nothing more and leaves no file.
TEST_F(FaultInjectionTest, CancellationInEveryPhaseEndsAsPausedWithoutAFile) {
  enum class When { kBeforeTheCall, kOnceThePartFileExists, kAtTheFirstProgressReport };
  struct Row {
    std::string what;
    std::string query;
    std::int64_t expected_size;
    When when;
    Calls before_pause;  // without progress reports
    int requests;
    std::int64_t max_bytes;
  };
  const std::vector<Row> rows = {
      {"before the request", "size=1000", 1000, When::kBeforeTheCall, {kInProgress}, 0, 0},
      // The server sends the headers, then nothing: the temporary file is
      // open and the first read waits.
      {"body stalled right after the headers", "size=100000&stall_after=0", 100000, When::kOnceThePartFileExists,
       {kInProgress}, 1, 0},
      {"mid-body of the second attempt", "seq={tag}&statuses=503,200&size=200000&stall_after=50000", 200000,
       When::kAtTheFirstProgressReport, {kInProgress, FailedHttp(503), kInterrupted, kInProgress}, 2, 50000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    tag_ = testing_support::UniqueTag("cancel");
    std::string query = row.query;
    if (auto at = query.find("{tag}"); at != std::string::npos) query.replace(at, 5, tag_);
    auto ctx = base::Context::WithCancel();
    RecordingStep step;
    if (row.when == When::kBeforeTheCall) ctx->Cancel();
    // Cancels at the chosen moment, or after half a minute in any case so
    // that a moment that never comes fails the test instead of hanging it.
    std::thread canceller([&] {
      const auto give_up = std::chrono::steady_clock::now() + 30s;
      if (row.when == When::kOnceThePartFileExists) {
        while (!std::filesystem::exists(folder_ / "setup.msi.part") && std::chrono::steady_clock::now() < give_up) {
          std::this_thread::sleep_for(10ms);
        }
      } else if (row.when == When::kAtTheFirstProgressReport) {
        step.WaitForCalls("percent ", 1, 30s);
      }
      ctx->Cancel();
    });

    DownloadResult result = DownloadFileToLocaldataCacheFolder(ctx, Url(query), "", row.expected_size, "", step);
    canceller.join();

    EXPECT_TRUE(base::Is(result.err, base::Canceled())) << base::ErrorText(result.err);
    Calls expected = row.before_pause;
    expected.insert(expected.end(), std::begin(kPausedCalls), std::end(kPausedCalls));
    EXPECT_EQ(WithoutProgress(step.Calls()), expected);
    EXPECT_EQ(result.saved_path, "");
    EXPECT_GE(result.bytes_written, row.max_bytes > 0 ? 1 : 0);
    EXPECT_LE(result.bytes_written, row.max_bytes);
    EXPECT_EQ(Requests(), row.requests);
    EXPECT_EQ(FilesInCache(), std::set<std::string>{}) << "the temporary file is removed";
  }
}

#ifdef _WIN32
// A handle to `path` that, like an installer or a virus scanner reading
// it, does not let the file be deleted or replaced while it is open.
class HeldOpenFile {
 public:
  explicit HeldOpenFile(const std::string& path)
      : handle_(CreateFileW(base::Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  HeldOpenFile(const HeldOpenFile&) = delete;
  HeldOpenFile& operator=(const HeldOpenFile&) = delete;
  ~HeldOpenFile() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};
#endif

// Failures of the disk, which another attempt will not cure: one attempt,
// the give-up report, and what was on the disk before stays as it was.
TEST_F(FaultInjectionTest, DiskFaultsEndAfterOneAttemptAndKeepWhatWasThere) {
  const std::string kept = "the previous package";
  struct Row {
    std::string what;
    std::string kept_name;  // a file in the scratch folder that must survive unchanged
    std::string cache_folder;
    Calls attempt_reports;
    std::string error_prefix;
    bool hold_target_open;
  };
  std::vector<Row> rows = {
      {"cache folder is a file", "cache-folder", CachePath("cache-folder"), {kOpenFailed}, "download failed: open ",
       false},
  };
#ifdef _WIN32
  // The rename waits for the holder (another run, most often, about to start
  // the installer on it), up to a bound made short here, then fails.
  ScopedHeldPackageWaitForTesting wait(std::chrono::milliseconds(200), std::chrono::milliseconds(10));
  rows.push_back({"target held open by another handle", "setup.msi", folder_.string(),
                  {"msg " + std::string(kMsgWaitingForDownload)},
                  "download failed: " + CachePath("setup.msi") + ": held by another run for 1 s: rename ", true});
#else
  // POSIX renames over an open file; the case exists only on Windows.
#endif
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    tag_ = testing_support::UniqueTag("disk");
    RecordingStep step;
    WriteFile(CachePath(row.kept_name), kept);
#ifdef _WIN32
    std::unique_ptr<HeldOpenFile> holder;
    if (row.hold_target_open) {
      holder = std::make_unique<HeldOpenFile>(CachePath(row.kept_name));
      ASSERT_TRUE(holder->IsOpen());
    }
#endif
    ScopedCacheFolderForTesting cache(row.cache_folder);

    DownloadResult result = DownloadFileToLocaldataCacheFolder(ctx_, Url("size=5000"), "", 5000, "", step);

    ASSERT_NE(result.err, nullptr);
    const std::string text = base::ErrorText(result.err);
    EXPECT_TRUE(text.starts_with(row.error_prefix)) << text;
    EXPECT_FALSE(isTransientDownloadError(result.err));
    Calls expected = {kInProgress};
    expected.insert(expected.end(), row.attempt_reports.begin(), row.attempt_reports.end());
    expected.push_back(Failed(text));
    expected.push_back(kError);
    EXPECT_EQ(WithoutProgress(step.Calls()), expected);
    EXPECT_EQ(Requests(), 1) << "not retried";
    EXPECT_EQ(result.saved_path, "");
    EXPECT_EQ(ReadFile(CachePath(row.kept_name)), kept);
    EXPECT_EQ(FilesInCache(), std::set<std::string>{row.kept_name}) << "no temporary file";
#ifdef _WIN32
    holder.reset();
#endif
    std::filesystem::remove(folder_ / row.kept_name);
  }
}

}  // namespace
}  // namespace installer_utils
