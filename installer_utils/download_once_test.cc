// One download attempt against the real HTTPS test service: every outcome,
// the exact step calls, the returned error and count, and what is left in
// the cache folder.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "installer_utils/download.h"
#include "installer_utils/download_fixture_for_test.h"
#include "installer_utils/download_once.h"
#include "tracking/http_error.h"

#ifdef __linux__
#include <sys/mount.h>
#include <unistd.h>
#endif

namespace installer_utils {
namespace {

using namespace std::chrono_literals;

// These are the texts a RecordingStep keeps for a shown message: "msg " and then the message key.
// The keys are spelled out instead of built from the kMsg constants in the header, so a key
// changed there makes these tests fail until both agree.
const std::string kMsgPaused = "msg desktopWindowsInstaller.status.downloadPaused";
const std::string kMsgSaved = "msg desktopWindowsInstaller.status.downloadSaved";
const std::string kMsgIncomplete = "msg desktopWindowsInstaller.status.downloadIncomplete";
const std::string kMsgVerifyFailed = "msg desktopWindowsInstaller.status.verifyFailed";
const std::string kMsgOpenFailed = "msg desktopWindowsInstaller.status.fileOpenFailed";


using DownloadOnceTest = DownloadTest;

// Outcomes whose step calls, error and count are fixed.
TEST_F(DownloadOnceTest, FailureTable) {
  // Which digest the attempt is told to expect. The loop below turns each kind into text, because
  // most of them are computed from generated bodies.
  enum class Digest { kNone, kRight, kOfOtherSize, kHex, kUnpadded, kOfEmptyBody };
  struct Row {
    std::string what;
    std::string query;
    std::int64_t expected_size;
    Digest digest;
    // Compared in full and in order, so an extra or missing step call fails the row.
    Calls calls;                    // without progress reports
    std::string error;              // "{url}" stands for the URL
    bool transient;
    // The count is reported on failure too. It covers body bytes taken in by the copy, so a
    // refused status gives 0 even when, as with 403, the answer carries a body.
    std::int64_t bytes;
  };
  // 128 characters is the length of a SHA-512 digest written in hex. Such text must end as a
  // mismatch and not count as "no digest given".
  const std::string kHexDigest = std::string(128, 'a');
  const std::string plain = testing_support::ServiceUrl("QX_TEST_PLAIN_URL") + "/dl/setup.msi";
  // Used twice in its row: bare in the step's failure message, and behind "download failed: " in
  // the returned error.
  const std::string to_plain = "redirect refused: from https to plain http (" + plain + ")";
  // Among the statuses only 503 and 429 are worth another attempt. 204 and 206 fail although they
  // are 2xx codes, 206 even with the expected 10 bytes on offer. A body short of the caller's
  // expected size is final, whereas one short of its own declared length is transient (see
  // DeclaredLengthTheBodyDoesNotMeetIsTransient).
  const std::vector<Row> rows = {
      // Refused for certain, so not worth another attempt.
      {"redirect to plain http", "redirect=" + QueryEscaped(plain), 0, Digest::kNone,
       {kInProgress, Failed(to_plain)}, "download failed: " + to_plain, false, 0},
      {"status 404", "status=404", 0, Digest::kNone, {kInProgress, FailedHttp(404)},
       "http error 404: downloading {url}", false, 0},
      {"status 403", "status=403&size=10", 0, Digest::kNone, {kInProgress, FailedHttp(403)},
       "http error 403: downloading {url}", false, 0},
      {"status 206", "status=206&size=10", 10, Digest::kNone, {kInProgress, FailedHttp(206)},
       "http error 206: downloading {url}", false, 0},
      {"status 204", "status=204", 0, Digest::kNone, {kInProgress, FailedHttp(204)},
       "http error 204: downloading {url}", false, 0},
      {"status 503", "status=503&size=10", 0, Digest::kNone, {kInProgress, FailedHttp(503)},
       "http error 503: downloading {url}", true, 0},
      {"status 429", "status=429", 0, Digest::kNone, {kInProgress, FailedHttp(429)},
       "http error 429: downloading {url}", true, 0},
      {"body shorter than expected size", "size=600", 1000, Digest::kNone, {kInProgress, kMsgIncomplete},
       "bad content length: wrote 600 of 1000 bytes", false, 600},
      {"body shorter than expected size, no length", "size=600&nolen=1", 1000, Digest::kRight,
       {kInProgress, kMsgIncomplete}, "bad content length: wrote 600 of 1000 bytes", false, 600},
      {"digest of other bytes", "size=1000", 1000, Digest::kOfOtherSize, {kInProgress, kMsgVerifyFailed},
       "hash mismatch", false, 1000},
      {"digest in hex", "size=1000", 0, Digest::kHex, {kInProgress, kMsgVerifyFailed}, "hash mismatch", false,
       1000},
      {"digest without padding", "size=1000", 0, Digest::kUnpadded, {kInProgress, kMsgVerifyFailed},
       "hash mismatch", false, 1000},
      {"empty body with a digest", "size=0", 0, Digest::kOfEmptyBody, {kInProgress, kMsgVerifyFailed},
       "hash mismatch", false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RecordingStep step;
    std::string url = Url(row.query);
    std::string digest;
    switch (row.digest) {
      case Digest::kNone: break;
      // This is the digest of 1000 bytes, while the one row using it serves 600. That row must end
      // as a bad content length, which shows that the size verdict comes ahead of the digest
      // verdict.
      case Digest::kRight: digest = DigestOfSize(1000); break;
      case Digest::kOfOtherSize: digest = DigestOfSize(999); break;
      case Digest::kHex: digest = kHexDigest; break;
      // A SHA-512 digest is 64 bytes, which base64 writes as 86 characters and two "=" signs.
      // Cutting at 86 removes just the padding, so the row shows that the comparison wants the
      // padded form.
      case Digest::kUnpadded: digest = DigestOfSize(1000).substr(0, 86); break;
      // The correct digest of zero bytes still fails: the writer's Hash() is "" when no byte was
      // ever accepted, and that never equals an 88-character digest.
      case Digest::kOfEmptyBody: digest = DigestOfSize(0); break;
    }
    // Guards the cut to 86 characters above: if the helper's digests were not 88 characters long,
    // the unpadded row would test something else.
    if (row.digest != Digest::kNone && row.digest != Digest::kHex) {
      ASSERT_EQ(DigestOfSize(1000).size(), 88u);
    }

    DownloadResult result = downloadOnce(ctx_, url, "", row.expected_size, digest, step);

    // Rows with an expected size also report percentages, and how many depends on how the body
    // happens to be split into reads, so those calls are dropped before comparing.
    EXPECT_EQ(WithoutProgress(step.Calls()), row.calls);
    std::string error = row.error;
    // 5 is the length of "{url}". The URL is known only once the row's query has been built, so
    // the table holds a marker in its place.
    if (auto at = error.find("{url}"); at != std::string::npos) error.replace(at, 5, url);
    EXPECT_EQ(base::ErrorText(result.err), error);
    EXPECT_EQ(isTransientDownloadError(result.err), row.transient);
    EXPECT_EQ(result.bytes_written, row.bytes);
    EXPECT_EQ(result.saved_path, "");
    EXPECT_EQ(FilesInCache(), std::set<std::string>{}) << "no target and no temporary file";
    // Equal text is not enough, since callers tell these errors apart by identity or type. These
    // checks prove that both survive whatever wrapping the attempt adds.
    if (error == "hash mismatch") {
      EXPECT_TRUE(base::Is(result.err, errHashMismatch));
    }
    if (error.starts_with("bad content length")) {
      EXPECT_TRUE(base::Is(result.err, errBadContentLength));
    }
    if (error.starts_with("http error")) {
      auto http = base::As<tracking::HTTPError>(result.err);
      ASSERT_NE(http, nullptr);
      // "http error " is 11 characters and the status has three digits, so the first 14
      // characters, such as "http error 404", hold the whole code.
      EXPECT_EQ("http error " + std::to_string(http->StatusCode), error.substr(0, 14));
    }
  }
}

TEST_F(DownloadOnceTest, UrlsWithoutAUsableNameAreRefusedBeforeAnyRequest) {
  // Besides wrong schemes and port 0, these cover paths with no last segment, ".." both plain and
  // percent-encoded, a Windows device name, a trailing dot, and "%3A", which decodes to a colon.
  // The encoded ones show that the name is judged after decoding.
  const std::string urls[] = {
      "not a url", "ftp://localhost/setup.msi", Url("size=10", "/dl/"), Url("size=10", "/"),
      Url("size=10", "/dl/.."), Url("size=10", "/dl/%2E%2E"), Url("size=10", "/dl/CON.msi"),
      Url("size=10", "/dl/setup.msi."), Url("size=10", "/dl/a%3Ab.msi"),
      // Packages come over https only; the plain listener would serve it.
      testing_support::ServiceUrl("QX_TEST_PLAIN_URL") + "/dl/setup.msi?size=10&tag=" + tag_,
      "https://localhost:0/dl/setup.msi?size=10",
  };
  for (const std::string& url : urls) {
    SCOPED_TRACE(url);
    RecordingStep step;
    DownloadResult result = downloadOnce(ctx_, url, "", 0, "", step);
    // The step is already in progress when the URL is refused, and the attempt itself shows no
    // failure message for it. The caller learns of it from the returned error alone.
    EXPECT_EQ(step.Calls(), Calls{kInProgress});
    EXPECT_EQ(base::ErrorText(result.err), "invalid download URL");
    EXPECT_FALSE(isTransientDownloadError(result.err));
    EXPECT_EQ(result.bytes_written, 0);
  }
  // Checked after the loop, so a single request caused by any of the URLs fails the test.
  EXPECT_EQ(Requests(), 0);
  EXPECT_EQ(FilesInCache(), std::set<std::string>{});
}

TEST_F(DownloadOnceTest, SendingFailureIsTransientAndReportsTheFailureText) {
  // A server whose certificate no trusted root vouches for.
  std::string untrusted = testing_support::ServiceUrl("QX_TEST_UNTRUSTED_URL");
  // Without the service's address the URL would be a bare path, and the attempt would end as an
  // invalid URL instead of a failed connection.
  ASSERT_FALSE(untrusted.empty());
  DownloadResult result = downloadOnce(ctx_, untrusted + "/dl/setup.msi?size=10", "", 0, "", step_);
  ASSERT_NE(result.err, nullptr);
  std::string text = base::ErrorText(result.err);
  ASSERT_TRUE(text.starts_with("download failed: ")) << text;
  // "download failed: " is 17 characters, so the rest is the cause, which the step must have
  // shown. The cause is taken from the error because its wording belongs to the TLS library.
  EXPECT_EQ(step_.Calls(), (Calls{kInProgress, Failed(text.substr(17))}));
  EXPECT_TRUE(base::As<transientDownloadError>(result.err));
  EXPECT_EQ(result.bytes_written, 0);
  EXPECT_EQ(FilesInCache(), std::set<std::string>{});
}

TEST_F(DownloadOnceTest, SavesAndVerifiesWithProgressPerWholePercent) {
  // Slightly over 3 MiB, so the progress message has to give a total that is not a whole number of
  // MiB; it comes out as 3.
  const std::int64_t size = 3 * 1048576 + 12345;
  const std::string digest = DigestOfSize(size);
  DownloadResult result = downloadOnce(ctx_, Url("size=" + std::to_string(size)), "", size, digest, step_);

  ASSERT_EQ(result.err, nullptr) << base::ErrorText(result.err);
  EXPECT_EQ(result.saved_path, CachePath("setup.msi"));
  EXPECT_EQ(result.bytes_written, size);
  EXPECT_EQ(ReadFile(result.saved_path), GeneratedBody(size));
  EXPECT_EQ(FilesInCache(), std::set<std::string>{"setup.msi"});

  Calls calls = step_.Calls();
  EXPECT_EQ(WithoutProgress(calls), (Calls{kInProgress, kMsgSaved, kSuccess}));
  // Each report: a new percentage, then the message in whole MiB.
  int last_percent = -1;
  int reports = 0;
  // calls[0] is the in-progress state and the last two entries are the saved message and the
  // success state. Between them lie pairs of percentage and message. With two reports there are 7
  // entries, i takes 1 and 3, and at 5 the test 5 + 2 < 7 ends the loop.
  for (std::size_t i = 1; i + 2 < calls.size(); i += 2) {
    ASSERT_TRUE(calls[i].starts_with("percent ")) << calls[i];
    int percent = std::stoi(calls[i].substr(8));
    EXPECT_GT(percent, last_percent);
    EXPECT_TRUE(calls[i + 1].starts_with(
        "msg desktopWindowsInstaller.status.downloadProgress {downloaded="))
        << calls[i + 1];
    EXPECT_TRUE(calls[i + 1].ends_with(",total=3}")) << calls[i + 1];
    last_percent = percent;
    ++reports;
  }
  EXPECT_EQ(last_percent, 100);
  // The third entry from the end is the final progress message, just before the saved message and
  // the success state.
  EXPECT_EQ(calls[calls.size() - 3], "msg desktopWindowsInstaller.status.downloadProgress {downloaded=3,total=3}");
  // Percentages rise strictly and end at 100, so there can be at most the 101 values from 0 to
  // 100, however many chunks arrive.
  EXPECT_LE(reports, 101);
}

TEST_F(DownloadOnceTest, WithoutExpectedSizeOrDigestAnyBodyIsSavedWithoutProgress) {
  // The same 70000 bytes with a declared length, without one, and chunked. The empty body comes
  // last, when setup.msi from the earlier rounds is still in place, so reading back nothing proves
  // that it was replaced.
  const std::string framings[] = {"size=70000", "size=70000&nolen=1", "size=70000&chunked=1", "size=0"};
  for (const std::string& framing : framings) {
    SCOPED_TRACE(framing);
    RecordingStep step;
    DownloadResult result = downloadOnce(ctx_, Url(framing), "", 0, "", step);
    ASSERT_EQ(result.err, nullptr) << base::ErrorText(result.err);
    EXPECT_EQ(step.Calls(), (Calls{kInProgress, kMsgSaved, kSuccess}));
    std::size_t size = framing == "size=0" ? 0 : 70000;
    EXPECT_EQ(result.bytes_written, static_cast<std::int64_t>(size));
    EXPECT_EQ(ReadFile(CachePath("setup.msi")), GeneratedBody(size));
  }
}

TEST_F(DownloadOnceTest, NameComesFromTheDecodedPathUnlessGiven) {
  // The slash and ".exe" in the query must not affect the name, which comes from the path alone.
  // There %20 becomes a space and %C3%A9 the two UTF-8 bytes of one accented letter.
  DownloadResult derived =
      downloadOnce(ctx_, Url("size=10&note=a/b.exe", "/dl/Quarix%20Setup%20%C3%A9.msi"), "", 0, "", step_);
  ASSERT_EQ(derived.err, nullptr) << base::ErrorText(derived.err);
  EXPECT_EQ(derived.saved_path, CachePath("Quarix Setup \xC3\xA9.msi"));

  DownloadResult given = downloadOnce(ctx_, Url("size=20"), "given name.msi", 0, "", step_);
  ASSERT_EQ(given.err, nullptr) << base::ErrorText(given.err);
  EXPECT_EQ(given.saved_path, CachePath("given name.msi"));
  EXPECT_EQ(ReadFile(given.saved_path), GeneratedBody(20));
  EXPECT_EQ(FilesInCache(), (std::set<std::string>{"Quarix Setup \xC3\xA9.msi", "given name.msi"}));
}

TEST_F(DownloadOnceTest, ExistingTargetIsReplacedOnlyAfterAllChecksPass) {
  WriteFile(CachePath("setup.msi"), "the previous package");
  const std::int64_t size = 5000;
  // The body has the right size but the digest belongs to 4999 bytes, so the attempt gets as far
  // as the digest check before it fails. The next attempt fails earlier, on its size.
  DownloadResult failed = downloadOnce(ctx_, Url("size=5000"), "", size, DigestOfSize(4999), step_);
  EXPECT_TRUE(base::Is(failed.err, errHashMismatch));
  EXPECT_EQ(ReadFile(CachePath("setup.msi")), "the previous package");
  EXPECT_EQ(FilesInCache(), std::set<std::string>{"setup.msi"});

  DownloadResult short_body = downloadOnce(ctx_, Url("size=4000"), "", size, "", step_);
  EXPECT_TRUE(base::Is(short_body.err, errBadContentLength));
  EXPECT_EQ(ReadFile(CachePath("setup.msi")), "the previous package");

  DownloadResult saved = downloadOnce(ctx_, Url("size=5000"), "", size, DigestOfSize(size), step_);
  ASSERT_EQ(saved.err, nullptr) << base::ErrorText(saved.err);
  EXPECT_EQ(ReadFile(CachePath("setup.msi")), GeneratedBody(size));
  EXPECT_EQ(FilesInCache(), std::set<std::string>{"setup.msi"});
}

TEST_F(DownloadOnceTest, LeftoverPartFileIsTruncatedAndRewritten) {
  // Far longer than the 1000-byte body: if the leftover were opened without truncation, 199000 old
  // bytes would remain behind the new ones.
  WriteFile(CachePath("setup.msi.part"), std::string(200000, 'J'));
  DownloadResult result = downloadOnce(ctx_, Url("size=1000"), "", 0, DigestOfSize(1000), step_);
  ASSERT_EQ(result.err, nullptr) << base::ErrorText(result.err);
  EXPECT_EQ(ReadFile(CachePath("setup.msi")), GeneratedBody(1000));
  EXPECT_EQ(FilesInCache(), std::set<std::string>{"setup.msi"});
}

TEST_F(DownloadOnceTest, FailedRenameKeepsWhatIsThereAndReportsNothing) {
  // A folder where the target should go cannot be replaced by a file.
  std::filesystem::create_directories(folder_ / "setup.msi" / "inside");
  DownloadResult result = downloadOnce(ctx_, Url("size=1000"), "", 0, "", step_);
  // A failed rename shows no message on the step; only the returned error carries it. The count is
  // still 1000, because the whole body had arrived by then.
  EXPECT_EQ(step_.Calls(), Calls{kInProgress});
  std::string text = base::ErrorText(result.err);
  EXPECT_TRUE(text.starts_with("download failed: rename ")) << text;
  EXPECT_FALSE(isTransientDownloadError(result.err));
  EXPECT_EQ(result.bytes_written, 1000);
  // The one entry left is the folder itself, so the temporary file was removed although the rename
  // failed.
  EXPECT_EQ(FilesInCache(), std::set<std::string>{"setup.msi"});
  EXPECT_TRUE(std::filesystem::is_directory(folder_ / "setup.msi" / "inside"));
}

TEST_F(DownloadOnceTest, UnopenableTemporaryFileIsNotTransient) {
  // A cache folder below a regular file: no one can create files there,
  // root included.
  WriteFile(CachePath("blocker"), "x");
  ScopedCacheFolderForTesting below_a_file(CachePath("blocker") + "/quarix-apps-installers");
  DownloadResult result = downloadOnce(ctx_, Url("size=1000"), "", 0, "", step_);
  EXPECT_EQ(step_.Calls(), (Calls{kInProgress, kMsgOpenFailed}));
  // Found by type through the "download failed: " wrapping, so callers can still reach the
  // operation that failed.
  auto path_error = base::As<PathError>(result.err);
  ASSERT_NE(path_error, nullptr) << base::ErrorText(result.err);
  EXPECT_EQ(path_error->Op, "open");
  EXPECT_TRUE(base::ErrorText(result.err).starts_with("download failed: open ")) << base::ErrorText(result.err);
  EXPECT_FALSE(isTransientDownloadError(result.err));
  EXPECT_EQ(result.bytes_written, 0);
}

// A second instance downloading the same name while the first one still
// holds its temporary file: the second's open finds it in use (which the
// package source chain waits on, so the attempt shows no failure), and the
// first one's bytes stay as they are up to its rename.
TEST_F(DownloadOnceTest, TemporaryFileHeldByAnotherInstanceIsInUse) {
  // Plays the other instance inside this process. The handle stays open until the end of the test,
  // which is what keeps the temporary file in use.
  OpenResult other = CreateTruncate(CachePath("setup.msi.part"));
  ASSERT_EQ(other.err, nullptr) << base::ErrorText(other.err);
  const std::string theirs = "the other instance's checked bytes";
  ASSERT_EQ(other.file->Write(theirs.data(), theirs.size()).err, nullptr);

  DownloadResult result = downloadOnce(ctx_, Url("size=1000"), "", 0, "", step_);

  EXPECT_EQ(step_.Calls(), (Calls{kInProgress}));
  EXPECT_TRUE(base::Is(result.err, errInUseByAnotherDownload)) << base::ErrorText(result.err);
  EXPECT_TRUE(base::ErrorText(result.err).starts_with("download failed: open ")) << base::ErrorText(result.err);
  EXPECT_FALSE(isTransientDownloadError(result.err));
  EXPECT_EQ(result.saved_path, "");
  // The second attempt must notice the holder before it truncates anything; otherwise these bytes
  // would be gone and the holder would rename a damaged file into place.
  EXPECT_EQ(ReadFile(CachePath("setup.msi.part")), theirs);
  ASSERT_EQ(other.file->RenameTo(CachePath("setup.msi")), nullptr);
  EXPECT_EQ(ReadFile(CachePath("setup.msi")), theirs);
  EXPECT_EQ(FilesInCache(), std::set<std::string>{"setup.msi"});
}

TEST_F(DownloadOnceTest, ConnectionResetMidBodyIsATransientCopyFailure) {
  DownloadResult result = downloadOnce(ctx_, Url("size=200000&drop_after=40000"), "", 0, "", step_);
  ASSERT_NE(result.err, nullptr);
  std::string text = base::ErrorText(result.err);
  ASSERT_TRUE(text.starts_with("download failed: ")) << text;
  EXPECT_EQ(step_.Calls(), (Calls{kInProgress, Failed(text.substr(17))}));
  EXPECT_TRUE(isTransientDownloadError(result.err));
  // Only an upper limit, since a reset may discard bytes that had reached this machine but were
  // not yet read.
  EXPECT_LE(result.bytes_written, 40000);
  EXPECT_EQ(FilesInCache(), std::set<std::string>{});
}

TEST_F(DownloadOnceTest, DeclaredLengthTheBodyDoesNotMeetIsTransient) {
  // 1000 bytes announced, 600 sent, then the connection closes. The client
  // may call that a failed read or a short body; both are worth a retry.
  DownloadResult result = downloadOnce(ctx_, Url("size=600&len=1000"), "", 0, "", step_);
  ASSERT_NE(result.err, nullptr);
  std::string text = base::ErrorText(result.err);
  Calls calls = step_.Calls();
  if (base::Is(result.err, errBadContentLength)) {
    EXPECT_EQ(text, "bad content length: wrote 600 of 1000 bytes");
    EXPECT_EQ(calls, (Calls{kInProgress, kMsgIncomplete}));
    EXPECT_EQ(result.bytes_written, 600);
  } else {
    ASSERT_TRUE(text.starts_with("download failed: ")) << text;
    EXPECT_EQ(calls, (Calls{kInProgress, Failed(text.substr(17))}));
    EXPECT_LE(result.bytes_written, 600);
  }
  EXPECT_TRUE(base::As<transientDownloadError>(result.err));
  EXPECT_EQ(FilesInCache(), std::set<std::string>{});
}

TEST_F(DownloadOnceTest, BodyPastTheExpectedSizeStopsAtOnceWhateverTheDeclaredLength) {
  // The declared length may be modest, huge or absent. The endless body never finishes by itself,
  // so that round ends only if the copy stops once it passes 1000 bytes.
  const std::string bodies[] = {"size=5000", "size=50000000", "endless=1", "size=50000000&nolen=1",
                                "size=50000000&chunked=1"};
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    RecordingStep step;
    DownloadResult result = downloadOnce(ctx_, Url(body), "", 1000, "", step);
    ASSERT_TRUE(base::Is(result.err, errBadContentLength)) << base::ErrorText(result.err);
    EXPECT_FALSE(isTransientDownloadError(result.err));
    // The chunk that crosses the limit is counted before it is refused, so the count lies above
    // 1000 although that chunk never reaches the file.
    EXPECT_GT(result.bytes_written, 1000);
    EXPECT_LE(result.bytes_written, 1000 + 32 * 1024) << "one read past the expected size at most";
    EXPECT_EQ(base::ErrorText(result.err),
              "bad content length: wrote " + std::to_string(result.bytes_written) + " of 1000 bytes");
    Calls calls = step.Calls();
    EXPECT_EQ(WithoutProgress(calls), (Calls{kInProgress, kMsgIncomplete}));
    // The read that ran past the expected size is still reported, its
    // percentage narrowed to 8 bits like any other.
    std::string last_percent;
    for (const std::string& call : calls) {
      if (call.starts_with("percent ")) last_percent = call;
    }
    // For example, 5000 bytes of an expected 1000 are 500 percent; 500 & 0xff is 244, which as a
    // signed 8-bit value is -12, so the step records "percent -12".
    auto narrowed = static_cast<std::int8_t>(static_cast<std::uint8_t>((result.bytes_written * 100 / 1000) & 0xff));
    EXPECT_EQ(last_percent, "percent " + std::to_string(int{narrowed}));
    EXPECT_EQ(FilesInCache(), std::set<std::string>{});
  }
}

// A crypto provider that fails is a fault of this machine, not of the
// transfer: not worth another attempt, and not a digest mismatch either.
TEST_F(DownloadOnceTest, DigestFailuresAreNotTransientAndNoVerdictOnTheFile) {
  using Fault = ScopedSha512FaultForTesting::Fault;
  struct Row {
    std::string what;
    Fault fault;
    std::string cause;
    std::int64_t bytes;
  };
  const std::vector<Row> rows = {
      // The state is made by the first write, so nothing is counted.
      {"no digest state can be made", Fault::kCreate, "sha512: cannot start a digest", 0},
      {"the digest cannot be finished", Fault::kSum, "sha512: cannot finish the digest", 1000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RecordingStep step;
    ScopedSha512FaultForTesting fault(row.fault);
    DownloadResult result = downloadOnce(ctx_, Url("size=1000"), "", 1000, DigestOfSize(1000), step);
    EXPECT_EQ(base::ErrorText(result.err), "download failed: " + row.cause);
    EXPECT_TRUE(base::Is(result.err, errDigestUnavailable));
    // A mismatch would blame the downloaded bytes, but here no digest was obtained to compare, so
    // the two errors must stay distinct.
    EXPECT_FALSE(base::Is(result.err, errHashMismatch));
    EXPECT_FALSE(isTransientDownloadError(result.err));
    EXPECT_EQ(WithoutProgress(step.Calls()), (Calls{kInProgress, Failed(row.cause)}));
    EXPECT_EQ(result.bytes_written, row.bytes);
    EXPECT_EQ(result.saved_path, "");
    EXPECT_EQ(FilesInCache(), std::set<std::string>{}) << "no target and no temporary file";
  }
}

TEST_F(DownloadOnceTest, CancelWhileWaitingForHeadersPauses) {
  auto started = std::chrono::steady_clock::now();
  // Cancels from a second thread because downloadOnce blocks this one. Waiting for the in-progress
  // call and then 300 ms more gives the request time to be under way.
  std::thread canceller([this] {
    step_.WaitForCalls(kInProgress, 1, 10s);
    std::this_thread::sleep_for(300ms);
    ctx_->Cancel();
  });
  // The service holds the answer back for five minutes.
  DownloadResult result = downloadOnce(ctx_, Url("delay=300000&size=1000"), "", 1000, "", step_);
  canceller.join();
  // The limit is generous for a slow machine yet well under the five minutes the server holds
  // back, so an attempt that waited for the answer would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 120s) << "cancellation must not wait for the server";
  EXPECT_EQ(step_.Calls(), (Calls{kInProgress, kMsgPaused, kPaused}));
  EXPECT_TRUE(base::Is(result.err, base::Canceled())) << base::ErrorText(result.err);
  EXPECT_EQ(result.bytes_written, 0);
  EXPECT_EQ(FilesInCache(), std::set<std::string>{});
}

TEST_F(DownloadOnceTest, CancelMidBodyPausesAndRemovesThePartFile) {
  auto started = std::chrono::steady_clock::now();
  std::thread canceller([this] {
    // After the first progress report the body stalls at 50000 bytes.
    step_.WaitForCalls("percent ", 1, 30s);
    std::this_thread::sleep_for(300ms);
    ctx_->Cancel();
  });
  // The expected size is needed here: without it there are no percentage reports, and the
  // canceller would not see the one it waits for.
  DownloadResult result = downloadOnce(ctx_, Url("size=200000&stall_after=50000"), "", 200000, "", step_);
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 120s) << "cancellation must not wait for the server";
  EXPECT_EQ(WithoutProgress(step_.Calls()), (Calls{kInProgress, kMsgPaused, kPaused}));
  EXPECT_TRUE(base::Is(result.err, base::Canceled())) << base::ErrorText(result.err);
  // The cancel follows a progress report, so at least one chunk was counted, and the server sends
  // no more than 50000 bytes before it stalls.
  EXPECT_GT(result.bytes_written, 0);
  EXPECT_LE(result.bytes_written, 50000);
  EXPECT_EQ(FilesInCache(), std::set<std::string>{});
}

#ifdef __linux__
// A tiny tmpfs as the cache folder: writing the temporary file runs out of
// space. Mounting needs root with CAP_SYS_ADMIN.
TEST_F(DownloadOnceTest, FullDiskIsAPathErrorAndIsNotRetried) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  std::filesystem::path mount_point = folder_ / "small";
  std::filesystem::create_directories(mount_point);
  if (mount("qx-full-disk", mount_point.c_str(), "tmpfs", 0, "size=256k,mode=0755") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  // Unmounts on every way out of the test, including a failed assertion. MNT_DETACH lets the
  // unmount succeed even if something still has the folder open. It is declared before the cache
  // folder override, so that override is undone first.
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{mount_point.string()};
  ScopedCacheFolderForTesting small(mount_point.string());

  // Goes through the outer download function and not downloadOnce, because the request count below
  // is meant to show that the retry layer makes no second attempt.
  DownloadResult result = DownloadFileToLocaldataCacheFolder(ctx_, Url("size=2000000"), "", 0, "", step_);

  const std::string part = (mount_point / "setup.msi.part").string();
  const std::string cause = "write " + part + ": No space left on device";
  EXPECT_EQ(base::ErrorText(result.err), "download failed: " + cause);
  EXPECT_NE(base::As<PathError>(result.err), nullptr);
  EXPECT_FALSE(isTransientDownloadError(result.err));
  // Two failures are shown: the attempt reports the bare cause, then the outer function reports
  // the full error text and sets the error state.
  EXPECT_EQ(step_.Calls(), (Calls{kInProgress, Failed(cause), Failed("download failed: " + cause), "state Error"}));
  EXPECT_GT(result.bytes_written, 0);
  EXPECT_EQ(Requests(), 1) << "a full disk is not retried";
  EXPECT_TRUE(std::filesystem::is_empty(mount_point)) << "the temporary file is removed";
}
#endif

}  // namespace
}  // namespace installer_utils
