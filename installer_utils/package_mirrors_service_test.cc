// Package mirrors against the HTTPS test service: the vendor's URL and the
// mirrors are paths of the service (the mirrors' answers set as routes), or
// folders on disk. What counts is which source served the bytes, what the
// vendor's host saw, and what the run's log says.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#ifdef __linux__
#include <sys/inotify.h>
#include <unistd.h>
#endif

#include "base/visible_text.h"
#include "installer_utils/package_mirrors.h"
#include "installer_utils/base64.h"
#include "installer_utils/download_fixture_for_test.h"
#include "runlog/run_log.h"

namespace installer_utils {
namespace {

constexpr std::int64_t kSize = 100000;

class PackageMirrorTest : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    log_ = std::make_unique<runlog::ScopedLogForTesting>(folder_.string());
    vendor_url_ = Url("size=" + std::to_string(kSize), "/vendor-" + tag_ + "/pkg.msi");
    digest_ = DigestOfSize(kSize);
  }
  void TearDown() override {
    log_.reset();
    DownloadTest::TearDown();
  }

  // A mirror folder of the service whose pkg.msi answers with `answer`
  // (a route of the service: {"status": 404} or {"body_b64": ...}).
  std::string WebMirror(const std::string& name, const std::string& answer, const char* listener = "QX_TEST_URL") {
    const std::string path = "/mirror-" + name + "-" + tag_ + "/";
    EXPECT_EQ(testing_support::ControlPost("/__route?path=" + path + "pkg.msi", answer).status, 200);
    return testing_support::ServiceUrl(listener) + path;
  }
  static std::string Body(const std::string& bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    return R"({"body_b64": ")" + EncodeBase64({data, bytes.size()}) + "\"}";
  }

  static int MirrorRequests(const std::string& mirror) {
    const std::string path = mirror.substr(mirror.find('/', mirror.find("//") + 2)) + "pkg.msi";
    std::string log = testing_support::ControlGet("/__requests?path=" + path).body;
    int count = 0;
    for (auto at = log.find("\"method\""); at != std::string::npos; at = log.find("\"method\"", at + 1)) ++count;
    return count;
  }

  // The log's lines without the CR that ends them on Windows.
  std::string Log() const {
    std::string log = ReadFile(CachePath(runlog::kLogFileName));
    log.erase(std::remove(log.begin(), log.end(), '\r'), log.end());
    return log;
  }

  DownloadResult Pass(PackageDownload& download, const std::string& digest, RecordingStep& step) {
    return download.Pass(ctx_, {vendor_url_, "", kSize, digest}, step);
  }
  DownloadResult Pass(PackageDownload& download, const std::string& digest) { return Pass(download, digest, step_); }

  std::unique_ptr<runlog::ScopedLogForTesting> log_;
  std::string vendor_url_;
  std::string digest_;
};

TEST_F(PackageMirrorTest, WebMirrorsInOrderThenTheVendor) {
  const std::string good = GeneratedBody(kSize);
  std::string other = good;
  other[kSize / 2] ^= 1;
  struct Case {
    const char* name;
    std::string answer;
    const char* listener;
    bool served;        // the mirror's bytes are kept
    const char* cause;  // otherwise, in the log
  } cases[] = {
      {"has-file", Body(good), "QX_TEST_URL", true, ""},
      {"plain-http", Body(good), "QX_TEST_PLAIN_URL", true, ""},
      {"missing", R"({"status": 404, "body": "no such file"})", "QX_TEST_URL", false, "not found"},
      {"other-bytes", Body(other), "QX_TEST_URL", false, "digest mismatch"},
      {"short", Body(good.substr(0, kSize - 1)), "QX_TEST_URL", false, "size mismatch"},
      {"refusing", R"({"status": 403})", "QX_TEST_URL", false, "server returned 403"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before must not leave its package in the cache; the hold of
    // that case's run on it (verified_package.h) has ended with the case.
    std::filesystem::remove(CachePath("pkg.msi"));
    const int vendor_before = Requests();
    const std::string mirror = WebMirror(c.name, c.answer, c.listener);
    PackageDownload download({{{PackageMirror::Kind::kUrl, mirror}}, false});
    RecordingStep step;
    DownloadResult result = Pass(download, digest_, step);
    ASSERT_EQ(result.err, nullptr) << base::ErrorText(result.err);
    EXPECT_EQ(ReadFile(result.saved_path), good);
    EXPECT_EQ(MirrorRequests(mirror), 1);
    EXPECT_EQ(Requests() - vendor_before, c.served ? 0 : 1) << "package requests at the vendor";
    EXPECT_EQ(result.source, c.served ? SourceFromMirror(mirror)
                                      : "downloaded from the vendor after mirror " + mirror + ": " + c.cause);
    const std::string log = Log();
    if (c.served) {
      EXPECT_NE(log.find(" package from mirror " + mirror + "\n"), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find(" package mirror " + mirror + ": " + c.cause + " ("), std::string::npos) << log;
      EXPECT_NE(log.find(" package from the vendor (mirror " + mirror + ": " + c.cause + ")\n"), std::string::npos)
          << log;
    }
    EXPECT_EQ(FilesInCache(), (std::set<std::string>{"pkg.msi", runlog::kLogFileName}));
    EXPECT_EQ(WithoutProgress(step.Calls()).back(), kSuccess);
  }
}

TEST_F(PackageMirrorTest, AMatchingCachedPackageAsksNoMirror) {
  const std::string mirror = WebMirror("unasked", Body(GeneratedBody(kSize)));
  PackageDownload download({{{PackageMirror::Kind::kUrl, mirror}}, true});
  DownloadResult first = Pass(download, digest_);
  ASSERT_EQ(first.err, nullptr) << base::ErrorText(first.err);
  DownloadResult second = Pass(download, digest_);
  ASSERT_EQ(second.err, nullptr) << base::ErrorText(second.err);
  EXPECT_EQ(second.source, kSourceCache);
  EXPECT_EQ(MirrorRequests(mirror), 1);
  EXPECT_EQ(Requests(), 0);
}

TEST_F(PackageMirrorTest, AnUnreachableMirrorGivesWayToTheNext) {
  const std::string second = WebMirror("second", Body(GeneratedBody(kSize)));
  // Nothing listens on port 1 of loopback.
  PackageDownload download({{{PackageMirror::Kind::kUrl, "http://127.0.0.1:1/quarix/"},
                             {PackageMirror::Kind::kUrl, second}},
                            false});
  DownloadResult result = Pass(download, digest_);
  ASSERT_EQ(result.err, nullptr) << base::ErrorText(result.err);
  EXPECT_EQ(result.source, SourceFromMirror(second));
  EXPECT_EQ(Requests(), 0);
  EXPECT_NE(Log().find(" package mirror http://127.0.0.1:1/quarix/: unreachable ("), std::string::npos) << Log();
}

// A mirror that answers at once and then trickles the package, a byte at a
// time, never trips the connect or idle time-outs, and one that falls silent
// after its headers would hold the attempt until the idle time-out: the
// mirror's time bound (made small here) ends either attempt, and the vendor
// serves the package.
TEST_F(PackageMirrorTest, ASlowMirrorIsAbandonedAtItsTimeBoundForTheVendor) {
  ScopedMirrorTimeBoundForTesting bound({std::chrono::milliseconds(200), std::int64_t{1} << 40});
  struct Case {
    const char* name;
    std::string behaviour;  // the query of the service's answer
  } cases[] = {
      {"trickling", "size=" + std::to_string(kSize) + "&piece=1&chunk_delay=50"},
      {"silent-after-headers", "size=" + std::to_string(kSize) + "&stall_after=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before must not leave its package in the cache; the hold of
    // that case's run on it (verified_package.h) has ended with the case.
    std::filesystem::remove(CachePath("pkg.msi"));
    const std::string slow =
        testing_support::ServiceUrl("QX_TEST_URL") + "/slow-" + c.name + "-" + tag_ + "/pkg.msi?" + c.behaviour;
    const std::string mirror =
        WebMirror(c.name, R"({"status": 302, "headers": {"Location": ")" + slow + "\"}}");
    const int vendor_before = Requests();
    PackageDownload download({{{PackageMirror::Kind::kUrl, mirror}}, false});
    RecordingStep step;
    DownloadResult result = Pass(download, digest_, step);
    ASSERT_EQ(result.err, nullptr) << base::ErrorText(result.err);
    EXPECT_EQ(result.source, "downloaded from the vendor after mirror " + mirror + ": too slow");
    EXPECT_EQ(ReadFile(result.saved_path), GeneratedBody(kSize));
    EXPECT_EQ(MirrorRequests(mirror), 1);
    EXPECT_EQ(Requests() - vendor_before, 1) << "package requests at the vendor";
    const std::string log = Log();
    EXPECT_NE(log.find(" package mirror " + mirror + ": too slow (download failed: too slow: "), std::string::npos)
        << log;
    EXPECT_NE(log.find(" package from the vendor (mirror " + mirror + ": too slow)\n"), std::string::npos) << log;
    EXPECT_EQ(FilesInCache(), (std::set<std::string>{"pkg.msi", runlog::kLogFileName}));
    EXPECT_EQ(WithoutProgress(step.Calls()).back(), kSuccess);
  }
}

TEST_F(PackageMirrorTest, FolderMirrorsAreReadWithoutFollowingLinks) {
  const std::filesystem::path linked = folder_.parent_path() / ("qx_mirror_linked_" + tag_);
  const std::filesystem::path plain = folder_.parent_path() / ("qx_mirror_plain_" + tag_);
  std::filesystem::create_directories(linked);
  std::filesystem::create_directories(plain);
  WriteFile((plain / "pkg.msi").string(), GeneratedBody(kSize));
  std::vector<PackageMirror> mirrors = {{PackageMirror::Kind::kFolder, (folder_ / "absent").string()}};
#ifndef _WIN32
  // The right bytes, but behind a link: never read. (Wine makes no
  // symbolic links; the Windows side refuses reparse points the same way.)
  std::filesystem::create_symlink(plain / "pkg.msi", linked / "pkg.msi");
  mirrors.push_back({PackageMirror::Kind::kFolder, linked.string()});
#endif
  mirrors.push_back({PackageMirror::Kind::kFolder, plain.string()});
  PackageDownload download({mirrors, false});
  DownloadResult result = Pass(download, digest_);
  ASSERT_EQ(result.err, nullptr) << base::ErrorText(result.err);
  EXPECT_EQ(result.source, SourceFromMirror(plain.string()));
  EXPECT_EQ(ReadFile(result.saved_path), GeneratedBody(kSize));
  EXPECT_EQ(Requests(), 0);
  const std::string log = Log();
  // The log escapes its lines: a Windows path's backslashes are doubled.
  EXPECT_NE(log.find(" package mirror " + base::EscapeControls((folder_ / "absent").string()) + ": not found ("),
            std::string::npos)
      << log;
#ifndef _WIN32
  const std::string refused = " package mirror " + linked.string() + ": not readable (download failed: open " +
                              (linked / "pkg.msi").string() + ": is a symbolic link)";
  EXPECT_NE(log.find(refused), std::string::npos) << log;
#endif
  EXPECT_NE(log.find(" package from mirror " + base::EscapeControls(plain.string()) + "\n"), std::string::npos) << log;
  EXPECT_EQ(FilesInCache(), (std::set<std::string>{"pkg.msi", runlog::kLogFileName}));
  std::filesystem::remove_all(linked);
  std::filesystem::remove_all(plain);
}

// A package that a folder update source names by a bare file name is read
// from that folder in the vendor's place; the mirrors are still asked first.
TEST_F(PackageMirrorTest, ABareNameIsReadFromTheUpdateSourceFolderNeverTheVendor) {
  const std::filesystem::path source = folder_.parent_path() / ("qx_update_source_" + tag_);
  std::filesystem::create_directories(source);
  const std::string beside = source.string() + std::string(1, std::filesystem::path::preferred_separator);
  const std::string mirror = WebMirror("before-source", R"({"status": 404})");
  const PackageOffer offer{"pkg.msi", "", kSize, digest_};
  {
    PackageDownload download({{{PackageMirror::Kind::kUrl, mirror}}, false}, PackageMirror{PackageMirror::Kind::kFolder, beside});
    DownloadResult result = download.Pass(ctx_, offer, step_);
    EXPECT_EQ(base::ErrorText(result.err),
              "the package is not served (mirror " + mirror + ": not found; update source " + beside + ": not found)");
    EXPECT_EQ(MirrorRequests(mirror), 1);
  }
  WriteFile((source / "pkg.msi").string(), GeneratedBody(kSize));
  PackageDownload download({{{PackageMirror::Kind::kUrl, mirror}}, false}, PackageMirror{PackageMirror::Kind::kFolder, beside});
  DownloadResult result = download.Pass(ctx_, offer, step_);
  ASSERT_EQ(result.err, nullptr) << base::ErrorText(result.err);
  EXPECT_EQ(result.source, SourceFromMirror(beside, "update source"));
  EXPECT_EQ(result.source, "downloaded from update source " + beside);
  EXPECT_EQ(ReadFile(result.saved_path), GeneratedBody(kSize));
  EXPECT_EQ(MirrorRequests(mirror), 2);
  EXPECT_NE(Log().find(" package from update source " + base::EscapeControls(beside) + "\n"), std::string::npos)
      << Log();
  std::filesystem::remove_all(source);
}

TEST_F(PackageMirrorTest, MirrorsOnlyWithTheFileMissingNeverAsksTheVendor) {
  const std::string mirror = WebMirror("missing", R"({"status": 404})");
  PackageDownload download({{{PackageMirror::Kind::kUrl, mirror}}, true});
  for (int pass = 1; pass <= 2; ++pass) {
    RecordingStep step;
    DownloadResult result = Pass(download, digest_, step);
    EXPECT_EQ(base::ErrorText(result.err), "no package mirror has the package (mirror " + mirror + ": not found)");
    EXPECT_EQ(result.saved_path, "");
    EXPECT_EQ(WithoutProgress(step.Calls()),
              (Calls{kInProgress, FailedHttp(404), Failed(base::ErrorText(result.err)), kError}));
    // Each pass asks the mirrors again: they are the only source.
    EXPECT_EQ(MirrorRequests(mirror), pass);
  }
  EXPECT_EQ(Requests(), 0) << "the vendor's host was asked";
  EXPECT_EQ(FilesInCache(), (std::set<std::string>{runlog::kLogFileName}));
}

TEST_F(PackageMirrorTest, MirrorsOnlyWithoutAUsableMirrorNeverAsksTheVendor) {
  PackageDownload download({{}, true});
  DownloadResult result = Pass(download, digest_);
  EXPECT_EQ(base::ErrorText(result.err), "no package mirror has the package (no usable package mirror is set)");
  EXPECT_EQ(Requests(), 0) << "the vendor's host was asked";
  EXPECT_EQ(FilesInCache(), (std::set<std::string>{runlog::kLogFileName}));
}

TEST_F(PackageMirrorTest, AnOfferWithoutADigestUsesNoMirror) {
  const std::string mirror = WebMirror("unused", Body(GeneratedBody(kSize)));
  PackageDownload download({{{PackageMirror::Kind::kUrl, mirror}}, false});
  DownloadResult result = Pass(download, "");
  ASSERT_EQ(result.err, nullptr) << base::ErrorText(result.err);
  EXPECT_EQ(result.source, kSourceDownloaded);
  EXPECT_EQ(MirrorRequests(mirror), 0);
  EXPECT_EQ(Requests(), 1);
  EXPECT_NE(Log().find(" package from the vendor (mirrors not used: the offer has no size and SHA-512 digest)\n"),
            std::string::npos)
      << Log();

  PackageDownload only({{{PackageMirror::Kind::kUrl, mirror}}, true});
  result = Pass(only, "");
  EXPECT_EQ(base::ErrorText(result.err),
            "no package mirror has the package (mirrors not used: the offer has no size and SHA-512 digest)");
  EXPECT_EQ(MirrorRequests(mirror), 0);
  EXPECT_EQ(Requests(), 1);
}

TEST_F(PackageMirrorTest, MirrorsAreAskedInTheFirstPassOnly) {
  const std::string mirror = WebMirror("missing", R"({"status": 404})");
  // The vendor fails for good (a 404 is not retried), so the task's passes go on.
  vendor_url_ = Url("status=404", "/vendor-" + tag_ + "/pkg.msi");
  PackageDownload download({{{PackageMirror::Kind::kUrl, mirror}}, false});
  for (int pass = 0; pass < 3; ++pass) EXPECT_NE(Pass(download, digest_).err, nullptr);
  EXPECT_EQ(MirrorRequests(mirror), 1);
  EXPECT_EQ(Requests(), 3);
}

#ifdef __linux__
// The opens of one file, as the kernel reports them whoever makes them.
class FileOpens {
 public:
  // Closes are watched too: the kernel merges an event into an identical one
  // still queued, and a close always lies between two opens.
  explicit FileOpens(const std::string& path)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
        watch_(fd_ < 0 ? -1 : inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_CLOSE_NOWRITE)) {}
  ~FileOpens() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileOpens(const FileOpens&) = delete;
  FileOpens& operator=(const FileOpens&) = delete;

  bool Watching() const { return watch_ >= 0; }

  // The opens since the last call; the kernel queues each before the open
  // returns.
  int Count() {
    alignas(inotify_event) char buffer[4096];
    int opens = 0;
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->mask & IN_OPEN) ++opens;
        at += sizeof(inotify_event) + event->len;
      }
    }
    return opens;
  }

 private:
  const int fd_;
  const int watch_;
};

// A run reads a cached package once, whatever it found, however many passes
// and sources follow.
TEST_F(PackageMirrorTest, ACachedPackageIsReadOncePerRun) {
  const std::string good = GeneratedBody(kSize);
  std::string other = good;
  other[kSize / 2] ^= 1;
  // The vendor fails for good (a 404 is not retried), so the passes go on.
  vendor_url_ = Url("status=404", "/vendor-" + tag_ + "/pkg.msi");
  const std::vector<PackageMirror> absent = {{PackageMirror::Kind::kFolder, (folder_ / "absent").string()}};
  struct Case {
    const char* name;
    MirrorSettings settings;
    const std::string& cached;  // of the offered size
    bool reused;
  } cases[] = {
      {"another digest, no mirrors", {{}, false}, other, false},
      {"another digest, a mirror", {absent, false}, other, false},
      {"another digest, mirrors only", {absent, true}, other, false},
      {"the offered package, a mirror", {absent, false}, good, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(CachePath("pkg.msi"), c.cached);
    FileOpens opens(CachePath("pkg.msi"));
    ASSERT_TRUE(opens.Watching());
    PackageDownload download(c.settings);
    for (int pass = 0; pass < 3; ++pass) {
      DownloadResult result = Pass(download, digest_);
      EXPECT_EQ(result.err == nullptr, c.reused) << base::ErrorText(result.err);
      EXPECT_EQ(result.source, c.reused ? kSourceCache : "");
    }
    EXPECT_EQ(opens.Count(), 1);
    EXPECT_EQ(ReadFile(CachePath("pkg.msi")), c.cached);
  }
}
#endif

}  // namespace
}  // namespace installer_utils
