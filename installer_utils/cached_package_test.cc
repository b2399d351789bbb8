// The cached package against another local user, on real files and the
// HTTPS test service: what the cache may hold in place of a package saved by
// an earlier run, whether the run reuses it, and what the log says.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "installer_utils/download.h"
#include "installer_utils/download_fixture_for_test.h"
#include "runlog/run_log.h"

namespace installer_utils {
namespace {

namespace fs = std::filesystem;

class CachedPackageTest : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    log_ = std::make_unique<runlog::ScopedLogForTesting>(folder_.string());
  }
  void TearDown() override {
    log_.reset();
    DownloadTest::TearDown();
  }

  std::string Log() const { return ReadFile(CachePath(runlog::kLogFileName)); }

  std::unique_ptr<runlog::ScopedLogForTesting> log_;
};

// Only a regular file of the user, with one link and writable by nobody
// else, in a folder private to the user, is reused; anything else is logged
// with the reason and downloaded again, which replaces it; a folder that
// others may write to fails the download as it always does. A FIFO in the
// package's place blocks nothing.
TEST_F(CachedPackageTest, OnlyAPrivateFileInAPrivateFolderIsReused) {
  constexpr std::size_t kSize = 100000;
  const std::string body = GeneratedBody(kSize);
  const std::string digest = DigestOfSize(kSize);
  const std::string url = Url("size=" + std::to_string(kSize), "/dl/pkg.msi");
  const std::string cached = CachePath("pkg.msi");
  const std::string elsewhere = CachePath("elsewhere");

  enum class Outcome { kReused, kDownloaded, kFailed };
  struct Case {
    std::string name;
    std::function<void()> prepare;  // what is in the package's place
    Outcome outcome;
    std::string refusal;  // the reason the log gives; empty when reused
  };
  std::vector<Case> cases = {
      {"a private file of the user", [&] { WriteFile(cached, body); }, Outcome::kReused, ""},
      {"the package in a folder writable by others",
       [&] {
         WriteFile(cached, body);
         fs::permissions(folder_, fs::perms::all);
       },
       Outcome::kFailed, "cache folder " + folder_.string() + " is writable by group or others"},
      {"a symbolic link to the package",
       [&] {
         WriteFile(elsewhere, body);
         fs::create_symlink(elsewhere, cached);
       },
       Outcome::kDownloaded, "open " + cached + ": is a symbolic link"},
      {"a second link to the package",
       [&] {
         WriteFile(elsewhere, body);
         fs::create_hard_link(elsewhere, cached);
       },
       Outcome::kDownloaded, "file " + cached + " has other names (hard links)"},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(cached.c_str(), 0644), 0); }, Outcome::kDownloaded,
       "open " + cached + ": not a regular file"},
      {"the package writable by others",
       [&] {
         WriteFile(cached, body);
         fs::permissions(cached, fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec &
                                     ~fs::perms::others_exec);
       },
       Outcome::kDownloaded, "file " + cached + " is writable by group or others"},
  };
  // Only root can give a file away.
  if (geteuid() == 0) {
    cases.push_back({"the package of another user",
                     [&] {
                       WriteFile(cached, body);
                       ASSERT_EQ(chown(cached.c_str(), 54321, 54321), 0);
                     },
                     Outcome::kDownloaded, "file " + cached + " is not owned by the user"});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    fs::remove(cached);
    fs::remove(elsewhere);
    c.prepare();
    const std::size_t log_before = Log().size();
    const int requests_before = Requests();

    RecordingStep step;
    DownloadResult result = DownloadFileToLocaldataCacheFolder(ctx_, url, "", kSize, digest, step);

    const std::string log = Log().substr(log_before);
    const std::string refused = " package pkg.msi not reused from the cache (" + c.refusal + ")\n";
    const std::string reused = " package pkg.msi reused from the cache (";
    switch (c.outcome) {
      case Outcome::kReused:
        ASSERT_EQ(result.err, nullptr) << base::ErrorText(result.err);
        EXPECT_EQ(result.source, kSourceCache);
        EXPECT_EQ(Requests(), requests_before);
        EXPECT_NE(log.find(reused), std::string::npos) << log;
        EXPECT_EQ(log.find("not reused"), std::string::npos) << log;
        break;
      case Outcome::kDownloaded:
        ASSERT_EQ(result.err, nullptr) << base::ErrorText(result.err);
        EXPECT_EQ(result.source, kSourceDownloaded);
        EXPECT_EQ(Requests(), requests_before + 1);
        EXPECT_NE(log.find(refused), std::string::npos) << log;
        EXPECT_EQ(log.find(reused), std::string::npos) << log;
        // The download replaced whatever was there with a file of its own.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(cached)));
        EXPECT_EQ(fs::hard_link_count(cached), 1u);
        EXPECT_EQ(ReadFile(cached), body);
        break;
      case Outcome::kFailed:
        EXPECT_EQ(result.saved_path, "");
        EXPECT_NE(base::ErrorText(result.err).find(c.refusal), std::string::npos) << base::ErrorText(result.err);
        EXPECT_NE(log.find(refused), std::string::npos) << log;
        EXPECT_EQ(WithoutProgress(step.Calls()).back(), kError);
        break;
    }
  }
}

}  // namespace
}  // namespace installer_utils
#endif
