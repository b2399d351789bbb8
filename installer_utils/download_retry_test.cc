// The retrying download against the real HTTPS test service, with the
// waits between attempts shortened through the test seam.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <thread>

#include "installer_utils/download.h"
#include "installer_utils/download_fixture_for_test.h"
#include "net/proxy/proxied_answer.h"
#include "tracking/http_error.h"

namespace installer_utils {
namespace {

using namespace std::chrono_literals;



// Splits at each newline and drops whatever follows the last one, so "a\nb\nc" gives "a" and "b",
// and empty text gives no lines. The callers count log lines with it, so an unterminated tail
// would not be counted.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

using DownloadRetryTest = DownloadTest;

// Three waits allow four attempts. Each attempt reports its own failure, and the fourth is
// followed by the give-up report and the error state instead of another interruption.
TEST_F(DownloadRetryTest, ServerErrorEveryTimeMakesFourAttemptsThenGivesUp) {
  // Whole seconds give each interruption report its own count (1, 2, 3). The 10ms waits of the
  // other tests all show as 0 there.
  ScopedRetryDelaysForTesting delays({1s, 2s, 3s});
  const std::string url = Url("status=503");
  const std::string error = "http error 503: downloading " + url;
  ::testing::internal::CaptureStderr();
  DownloadResult result = DownloadFileToLocaldataCacheFolder(ctx_, url, "", 0, "", step_);
  std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(step_.Calls(), (Calls{
                               kInProgress, FailedHttp(503), Interrupted(1),
                               kInProgress, FailedHttp(503), Interrupted(2),
                               kInProgress, FailedHttp(503), Interrupted(3),
                               kInProgress, FailedHttp(503), Failed(error), kError,
                           }));
  // The HTTP error must still be reachable in the returned chain after the last attempt, not just
  // its text. The ASSERT keeps a null result from being dereferenced.
  auto http = base::As<tracking::HTTPError>(result.err);
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->StatusCode, 503);
  EXPECT_EQ(result.saved_path, "");
  EXPECT_EQ(Requests(), 4);
  // The file name argument was empty, so nothing stands between "of" and
  // "failed".
  std::vector<std::string> lines = Lines(log);
  // One line per wait: the final failure has no wait after it and adds none. The loop below
  // indexes three lines, hence ASSERT.
  ASSERT_EQ(lines.size(), 3u) << log;
  const char* waits[] = {"1s", "2s", "3s"};
  for (int i = 0; i < 3; ++i) {
    // The error text holds a URL, whose "?" and "." mean something in a regex. The inner replace
    // puts a backslash before each such character ("?" becomes "\?"), so the text matches
    // literally. regex_match must cover the whole line, so extra text at either end fails too.
    std::regex line(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d download of  failed transiently \()" +
                    std::regex_replace(error, std::regex(R"([.?*+^$()\[\]{}|\\])"), R"(\$&)") +
                    R"(\); retrying in )" + waits[i]);
    EXPECT_TRUE(std::regex_match(lines[i], line)) << lines[i];
  }
}

TEST_F(DownloadRetryTest, RetriesTooManyRequestsAndServerErrorsUntilSuccess) {
  ScopedRetryDelaysForTesting delays({10ms, 10ms, 10ms});
  // The service answers the requests of this sequence in turn: 429, then 500, then 200 with 3000
  // bytes.
  const std::string url = Url("seq=" + tag_ + "&statuses=429,500,200&size=3000");
  ::testing::internal::CaptureStderr();
  DownloadResult result = DownloadFileToLocaldataCacheFolder(ctx_, url, "named.msi", 0, "", step_);
  std::string log = ::testing::internal::GetCapturedStderr();

  ASSERT_EQ(result.err, nullptr) << base::ErrorText(result.err);
  EXPECT_EQ(result.saved_path, CachePath("named.msi"));
  EXPECT_EQ(result.bytes_written, 3000);
  // Compared without filtering, so it also pins that this small download with no offered size
  // reports no progress. The 10ms waits appear as 0 seconds.
  EXPECT_EQ(step_.Calls(), (Calls{
                               kInProgress, FailedHttp(429), Interrupted(0),
                               kInProgress, FailedHttp(500), Interrupted(0),
                               kInProgress, "msg desktopWindowsInstaller.status.downloadSaved", "state Success",
                           }));
  std::vector<std::string> lines = Lines(log);
  ASSERT_EQ(lines.size(), 2u) << log;
  EXPECT_NE(lines[0].find(" download of named.msi failed transiently (http error 429: "), std::string::npos)
      << lines[0];
  // The log keeps the exact wait, where the step report has only whole seconds.
  EXPECT_TRUE(lines[1].ends_with("; retrying in 10ms")) << lines[1];
}

// Each row fails in a way that must end after one request, although three short waits are
// available. A wrong retry would show up both in the reports and in the request count.
TEST_F(DownloadRetryTest, FailuresThatAnotherAttemptWillNotCureEndAfterOne) {
  ScopedRetryDelaysForTesting delays({10ms, 10ms, 10ms});
  struct Row {
    std::string what, query;
    std::int64_t expected_size;
    bool wrong_digest;
    // The report of the attempt itself, which comes before the give-up report built from the
    // returned error.
    std::string attempt_message;
  };
  // A refused redirect is certain, like an invalid download URL.
  const std::string plain = testing_support::ServiceUrl("QX_TEST_PLAIN_URL") + "/dl/setup.msi";
  const std::string to_plain = "redirect refused: from https to plain http (" + plain + ")";
  const std::string to_ftp = "redirect refused: invalid location \"ftp://h/p.msi\"";
  // 499 sits just below the retried range that starts at 500. The digest row offers the digest of
  // a 1-byte body for 100 bytes, and the size row offers 99 bytes for 100.
  const std::vector<Row> rows = {
      {"redirect to plain http", "redirect=" + QueryEscaped(plain), 0, false, Failed(to_plain)},
      {"redirect to a location that does not parse", "redirect=ftp%3A%2F%2Fh%2Fp.msi", 0, false, Failed(to_ftp)},
      {"status 499", "status=499", 0, false, FailedHttp(499)},
      {"status 404", "status=404", 0, false, FailedHttp(404)},
      {"status 403", "status=403", 0, false, FailedHttp(403)},
      {"digest mismatch", "size=100", 0, true, "msg desktopWindowsInstaller.status.verifyFailed"},
      {"expected size mismatch", "size=100", 99, false, "msg desktopWindowsInstaller.status.downloadIncomplete"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RecordingStep step;
    // A new tag per row makes Requests() count that row alone. It must be set before Url() builds
    // the address from it.
    tag_ = testing_support::UniqueTag("once");
    std::string url = Url(row.query);
    DownloadResult result =
        DownloadFileToLocaldataCacheFolder(ctx_, url, "", row.expected_size, row.wrong_digest ? DigestOfSize(1) : "", step);
    ASSERT_NE(result.err, nullptr);
    EXPECT_FALSE(isTransientDownloadError(result.err));
    EXPECT_EQ(WithoutProgress(step.Calls()),
              (Calls{kInProgress, row.attempt_message, Failed(base::ErrorText(result.err)), kError}));
    EXPECT_EQ(Requests(), 1);
  }

  // A URL without a host fails before there is an attempt to report on, so the failure appears
  // once, not twice as in the rows above.
  RecordingStep step;
  DownloadResult invalid = DownloadFileToLocaldataCacheFolder(ctx_, "https://", "", 0, "", step);
  EXPECT_EQ(step.Calls(), (Calls{kInProgress, Failed("invalid download URL"), kError}));
  EXPECT_EQ(base::ErrorText(invalid.err), "invalid download URL");
}

// The service declares 1000 bytes and sends 600, which counts as a broken transfer and is tried
// four times. A complete body that differs from the offered size is final instead, as the size=100
// against 99 row above shows.
TEST_F(DownloadRetryTest, DeclaredLengthMismatchIsRetriedLikeANetworkFailure) {
  ScopedRetryDelaysForTesting delays({10ms, 10ms, 10ms});
  DownloadResult result = DownloadFileToLocaldataCacheFolder(ctx_, Url("size=600&len=1000"), "", 0, "", step_);
  ASSERT_NE(result.err, nullptr);
  EXPECT_TRUE(isTransientDownloadError(result.err));
  EXPECT_EQ(Requests(), 4);
  Calls calls = step_.Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), kError);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), Interrupted(0)), 3);
  // Giving up leaves neither a package nor a temporary file.
  EXPECT_EQ(FilesInCache(), std::set<std::string>{});
}

TEST_F(DownloadRetryTest, CancelDuringAWaitPausesWithTheLastCount) {
  // The second wait is long; cancelling ends it.
  ScopedRetryDelaysForTesting delays({10ms, 600s, 10ms});
  std::thread canceller([this] {
    // Only the second wait reports 600 seconds; the first reports 0. Cancelling on this text
    // therefore lands inside the long wait, after two attempts.
    step_.WaitForCalls("msg desktopWindowsInstaller.status.downloadInterrupted {seconds=600}", 1, 60s);
    ctx_->Cancel();
  });
  ::testing::internal::CaptureStderr();
  DownloadResult result =
      DownloadFileToLocaldataCacheFolder(ctx_, Url("size=20000&drop_after=5000"), "", 0, "", step_);
  ::testing::internal::GetCapturedStderr();
  // Joined ahead of the ASSERT below: leaving the test with a joinable std::thread would terminate
  // the process.
  canceller.join();

  EXPECT_TRUE(base::Is(result.err, base::Canceled())) << base::ErrorText(result.err);
  EXPECT_EQ(result.saved_path, "");
  // Each attempt is cut off after 5000 bytes, so the count is at most one attempt's and not the
  // 10000 of both together.
  EXPECT_LE(result.bytes_written, 5000);
  Calls calls = step_.Calls();
  ASSERT_GE(calls.size(), 3u);
  // The last three reports are the interrupted wait, the pause message and the paused state. No
  // failure or error state comes between them.
  EXPECT_EQ(calls[calls.size() - 3], Interrupted(600));
  EXPECT_EQ(calls[calls.size() - 2], "msg desktopWindowsInstaller.status.downloadPaused");
  EXPECT_EQ(calls.back(), "state Paused");
  EXPECT_EQ(Requests(), 2) << "no attempt after the cancelled wait";
}

TEST_F(DownloadRetryTest, CancelDuringAnAttemptAddsNoReport) {
  ScopedRetryDelaysForTesting delays({10ms, 10ms, 10ms});
  std::thread canceller([this] {
    step_.WaitForCalls(kInProgress, 1, 10s);
    // Gives the request time to get under way, so that the cancel meets an attempt waiting for its
    // delayed answer.
    std::this_thread::sleep_for(300ms);
    ctx_->Cancel();
  });
  DownloadResult result = DownloadFileToLocaldataCacheFolder(ctx_, Url("delay=300000"), "", 0, "", step_);
  canceller.join();
  EXPECT_TRUE(base::Is(result.err, base::Canceled()));
  EXPECT_EQ(step_.Calls(),
            (Calls{kInProgress, "msg desktopWindowsInstaller.status.downloadPaused", "state Paused"}));
}

TEST(IsTransientDownloadErrorTest, MarkOrStatusDecides) {
  base::Error cause = base::NewError("x");
  EXPECT_TRUE(isTransientDownloadError(newTransientDownloadError(cause)));
  EXPECT_TRUE(isTransientDownloadError(base::Wrapf("outer", newTransientDownloadError(cause))));
  // The transient mark adds no words of its own: the text is only what Wrapf made.
  EXPECT_EQ(base::ErrorText(newTransientDownloadError(base::Wrapf("download failed", cause))),
            "download failed: x");
  struct Case {
    int status;
    bool transient;
  };
  // Both ends of the server error range (500 and 599) and 429 count as transient; their neighbours
  // 428 and 499 do not.
  for (Case c : {Case{429, true}, Case{500, true}, Case{503, true}, Case{599, true}, Case{499, false},
                 Case{404, false}, Case{403, false}, Case{206, false}, Case{428, false}}) {
    EXPECT_EQ(isTransientDownloadError(tracking::NewHTTPError(c.status, cause)), c.transient) << c.status;
    EXPECT_EQ(isTransientDownloadError(base::Wrapf("outer", tracking::NewHTTPError(c.status, cause))), c.transient)
        << c.status;
  }
  // The first status in the chain counts.
  EXPECT_FALSE(isTransientDownloadError(tracking::NewHTTPError(404, tracking::NewHTTPError(503, cause))));
  EXPECT_FALSE(isTransientDownloadError(cause));
  EXPECT_FALSE(isTransientDownloadError(errHashMismatch));
}

// A proxy that refuses the tunnel with 4xx keeps refusing: its policy, not a
// passing fault. Its 5xx (target unreachable, ...) may pass.
TEST(IsTransientDownloadErrorTest, ProxyRefusingTheTunnelIsTransientOnlyFor5xx) {
  struct Case {
    int status;
    bool transient;
  };
  for (Case c : {Case{403, false}, Case{404, false}, Case{400, false}, Case{502, true}, Case{503, true}}) {
    // The transient mark alone would say yes, yet a proxy refusal beneath it overrules the mark: a
    // marked 403 is final, a marked 502 is not.
    base::Error sent = newTransientDownloadError(base::Wrapf("download failed", net::NewProxyRefusedTunnelError(c.status)));
    EXPECT_EQ(isTransientDownloadError(sent), c.transient) << c.status;
  }
}

// A package saved by an earlier run is installed again without a request
// when it is a regular file of the offered size and digest; anything else
// goes to the download, which replaces it.
TEST_F(DownloadRetryTest, AMatchingCachedPackageIsReusedWithoutARequest) {
  // Large enough for a progress report, where it shows as 3 of 3. The 17 extra bytes make the size
  // odd, so reading in even-sized blocks ends with a partial one.
  constexpr std::size_t kSize = 3 * 1024 * 1024 + 17;
  const std::string body = GeneratedBody(kSize);
  const std::string digest = DigestOfSize(kSize);
  const std::string url = Url("size=" + std::to_string(kSize));
  const std::string cached = CachePath("setup.msi");
  // Entries 1 and 2 are the progress reports, which the case without an offered size leaves out.
  const Calls saved_steps = {kInProgress, "percent 100", "msg desktopWindowsInstaller.status.downloadProgress "
                                                         "{downloaded=3,total=3}",
                             "msg desktopWindowsInstaller.status.downloadSaved", "state Success"};
  struct Case {
    const char* name;
    std::function<void()> prepare;  // what the earlier run left at the package's place
    std::int64_t size;              // offered
    std::string digest;             // offered
    bool reused;
  };
  std::string changed = body;
  // Flips one bit in the middle, so the size still matches and only the digest can tell the
  // difference.
  changed[kSize / 2] ^= 1;
  // Without a digest even the right bytes are fetched again, since size alone proves nothing. The
  // longer file comes with no offered size, so the digest has to reject it.
  const Case cases[] = {
      {"the same bytes", [&] { WriteFile(cached, body); }, kSize, digest, true},
      {"the same bytes, no size offered", [&] { WriteFile(cached, body); }, 0, digest, true},
      {"no digest offered", [&] { WriteFile(cached, body); }, kSize, "", false},
      {"one byte changed", [&] { WriteFile(cached, changed); }, kSize, digest, false},
      {"one byte more", [&] { WriteFile(cached, body + "x"); }, 0, digest, false},
#ifndef _WIN32
      {"a link to the same bytes",
       [&] {
         WriteFile(CachePath("elsewhere"), body);
         std::filesystem::create_symlink(CachePath("elsewhere"), cached);
       },
       kSize, digest, false},
#endif
      {"a folder", [&] { std::filesystem::create_directory(U8Path(cached)); }, kSize, digest, false},
  };
  // All cases share one URL and tag, so the service's count keeps growing: a reused package leaves
  // it unchanged and any other case adds one.
  int requests = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case may have left a folder or a link. Removing a link leaves its target in
    // place, so that file is removed separately.
    std::filesystem::remove_all(U8Path(cached));
    std::filesystem::remove(U8Path(CachePath("elsewhere")));
    c.prepare();
    RecordingStep step;
    DownloadResult result = DownloadFileToLocaldataCacheFolder(ctx_, url, "", c.size, c.digest, step);
    if (c.reused) {
      ASSERT_EQ(result.err, nullptr) << base::ErrorText(result.err);
      EXPECT_EQ(result.source, kSourceCache);
      Calls expected = saved_steps;
      // The range is half open: it removes entries 1 and 2 and keeps the saved message and final
      // state.
      if (c.size == 0) expected.erase(expected.begin() + 1, expected.begin() + 3);
      EXPECT_EQ(step.Calls(), expected);
    } else {
      ++requests;
      // A folder at the place is no package, and the download cannot
      // replace it either.
      if (std::string(c.name) != "a folder") {
        ASSERT_EQ(result.err, nullptr) << base::ErrorText(result.err);
        EXPECT_EQ(result.source, kSourceDownloaded);
        EXPECT_EQ(ReadFile(cached), body) << "the download replaced it";
      }
    }
    EXPECT_EQ(Requests(), requests);
  }
}

}  // namespace
}  // namespace installer_utils
