// Old packages in the cache folder: which known packages a run removes (a
// table over versions, names, digests, start times and this run's package),
// and the removal on real files beside a foreign file, a download in
// progress and a package whose bytes are not the recorded ones.
#include "updater/cache_pruning.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "installer_utils/cache_folder.h"
#include "runlog/run_log.h"
#ifdef _WIN32
#include "windows_utils/scoped_handle_win.h"
#endif

namespace updater {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kNow = 1'800'000'000;
constexpr std::int64_t kLongAgo = kNow - kPruneAfterStartSeconds;
// The SHA-512 of "package 26.40".
constexpr const char* kDigest =
    "VV1gl7ppVAuLWrpVELY4zBSV0IRMJtvq82+jOFkrS1TL876GBcmUtJwVVJFskt7tuJ59nb0yMQGKt7OrjV+XHQ==";

struct PruneCase {
  const char* what;
  std::string installed;
  KnownPackage known;
  std::optional<std::string> this_runs;
  bool removed;
};

TEST(PackagesToPruneTest, RemovesOnlyProvablyOldPackagesOfTheUpdater) {
  const PruneCase cases[] = {
      {"older version", "26.43.5829", {"plugin-26.40.msi", "26.40.1", kDigest, kLongAgo}, std::nullopt, true},
      {"the installed version", "26.43.5829", {"plugin.msi", "26.43.5829", kDigest, kLongAgo}, std::nullopt, true},
      {"older, while another package is fetched", "26.43.5829", {"a.msi", "26.40", kDigest, kLongAgo}, "b.msi",
       true},
      {"a start exactly the wait ago", "2.0", {"a.msi", "1.0", kDigest, kNow - kPruneAfterStartSeconds},
       std::nullopt, true},
      {"newer version: not yet installed", "26.43.5829", {"a.msi", "26.44", kDigest, kLongAgo}, std::nullopt, false},
      {"prerelease of the installed version is older", "26.43.0", {"a.msi", "26.43.0-rc1", kDigest, kLongAgo},
       std::nullopt, true},
      {"installed prerelease is older than its release", "26.43.0-rc1", {"a.msi", "26.43.0", kDigest, kLongAgo},
       std::nullopt, false},
      {"installed version unknown", "", {"a.msi", "1.0", kDigest, kLongAgo}, std::nullopt, false},
      {"installed version invalid", "dev", {"a.msi", "1.0", kDigest, kLongAgo}, std::nullopt, false},
      {"package version invalid", "2.0", {"a.msi", "latest", kDigest, kLongAgo}, std::nullopt, false},
      {"package version empty", "2.0", {"a.msi", "", kDigest, kLongAgo}, std::nullopt, false},
      {"no digest: the bytes cannot be told", "2.0", {"a.msi", "1.0", "", kLongAgo}, std::nullopt, false},
      {"started too recently", "2.0", {"a.msi", "1.0", kDigest, kNow - kPruneAfterStartSeconds + 1}, std::nullopt,
       false},
      {"started in the future", "2.0", {"a.msi", "1.0", kDigest, kNow + 10}, std::nullopt, false},
      {"this run's package", "2.0", {"setup.msi", "1.0", kDigest, kLongAgo}, "setup.msi", false},
      {"this run's package in another case", "2.0", {"Setup.MSI", "1.0", kDigest, kLongAgo}, "setup.msi", false},
      {"a download in progress", "2.0", {"setup.msi.part", "1.0", kDigest, kLongAgo}, std::nullopt, false},
      {"a download in progress, upper case", "2.0", {"setup.msi.PART", "1.0", kDigest, kLongAgo}, std::nullopt,
       false},
      {"the log", "2.0", {"quarix-vdi-updater.log", "1.0", kDigest, kLongAgo}, std::nullopt, false},
      {"the rotated log", "2.0", {"Quarix-VDI-Updater.log.1", "1.0", kDigest, kLongAgo}, std::nullopt, false},
      {"the record", "2.0", {kInstallStartFileName, "1.0", kDigest, kLongAgo}, std::nullopt, false},
      {"the record's lock", "2.0", {kInstallStartLockName, "1.0", kDigest, kLongAgo}, std::nullopt, false},
      {"a path, not a name", "2.0", {"../a.msi", "1.0", kDigest, kLongAgo}, std::nullopt, false},
      {"a Windows path", "2.0", {"sub\\a.msi", "1.0", kDigest, kLongAgo}, std::nullopt, false},
      {"no name", "2.0", {"", "1.0", kDigest, kLongAgo}, std::nullopt, false},
      {"a device name", "2.0", {"nul.msi", "1.0", kDigest, kLongAgo}, std::nullopt, false},
  };
  for (const PruneCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<KnownPackage> prune = PackagesToPrune({c.installed, {c.known}, c.this_runs, kNow});
    ASSERT_EQ(prune.size(), c.removed ? 1u : 0u);
    if (c.removed) {
      EXPECT_EQ(prune[0].name, c.known.name);
    }
  }
}

TEST(PackagesToPruneTest, TheRecordIsTheOneKnownPackage) {
  EXPECT_TRUE(KnownPackagesOf(std::nullopt).empty());
  InstallStart record{"26.40.1", "plugin.msi", kDigest, kLongAgo, 2, "26.39", ""};
  const std::vector<KnownPackage> known = KnownPackagesOf(record);
  ASSERT_EQ(known.size(), 1u);
  EXPECT_EQ(known[0].name, "plugin.msi");
  EXPECT_EQ(known[0].version, "26.40.1");
  EXPECT_EQ(known[0].digest, kDigest);
  EXPECT_EQ(known[0].started, kLongAgo);
}

class PruneCachedPackagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = fs::temp_directory_path() / (std::string("qx_prune_") + info->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    // Private to the user whatever the umask, as the cache folder must be.
    fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    cache_ = std::make_unique<installer_utils::ScopedCacheFolderForTesting>(folder_.string());
    log_ = std::make_unique<runlog::ScopedLogForTesting>(folder_.string());
  }
  void TearDown() override {
    log_.reset();
    cache_.reset();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  void Plant(const std::string& name, const std::string& bytes) {
    std::ofstream(folder_ / name, std::ios::binary) << bytes;
    fs::permissions(folder_ / name, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                        fs::perms::others_read);
  }
  bool Exists(const std::string& name) const { return fs::exists(folder_ / name); }
  std::string Log() const {
    std::ifstream in(folder_ / runlog::kLogFileName);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path folder_;
  std::unique_ptr<installer_utils::ScopedCacheFolderForTesting> cache_;
  std::unique_ptr<runlog::ScopedLogForTesting> log_;
};

// The old package with its recorded bytes goes, with one line in the log;
// a foreign file, a download in progress and this run's package stay.
TEST_F(PruneCachedPackagesTest, RemovesTheOldPackageAndNothingElse) {
  Plant("plugin-26.40.msi", "package 26.40");
  Plant("notes.msi", "foreign bytes");
  Plant("plugin-26.44.msi.part", "package 26.44, half");
  Plant("plugin-26.44.msi", "package 26.44");

  PruneCachedPackages({"26.43.5829",
                       {{"plugin-26.40.msi", "26.40.1", kDigest, kLongAgo},
                        {"plugin-26.44.msi", "26.40.1", kDigest, kLongAgo}},
                       "plugin-26.44.msi",
                       kNow});

  EXPECT_FALSE(Exists("plugin-26.40.msi"));
  EXPECT_TRUE(Exists("notes.msi"));
  EXPECT_TRUE(Exists("plugin-26.44.msi.part"));
  EXPECT_TRUE(Exists("plugin-26.44.msi"));
  EXPECT_NE(Log().find("removed old package plugin-26.40.msi from the cache (version 26.40.1, installed 26.43.5829)"),
            std::string::npos)
      << Log();
  EXPECT_EQ(Log().find("plugin-26.44.msi"), std::string::npos) << Log();
}

// A file under the recorded name whose bytes are not the recorded package
// (replaced since, by the user or another program) is left and noted; a
// recorded package that is gone already is passed over without a word.
TEST_F(PruneCachedPackagesTest, KeepsAFileWhoseBytesAreNotTheRecordedOnes) {
  Plant("plugin.msi", "foreign bytes");

  PruneCachedPackages({"26.43", {{"plugin.msi", "26.40", kDigest, kLongAgo}, {"gone.msi", "26.41", kDigest, kLongAgo}},
                       std::nullopt, kNow});

  EXPECT_TRUE(Exists("plugin.msi"));
  EXPECT_NE(Log().find("old package plugin.msi left in the cache (its SHA-512 is not the one recorded)"),
            std::string::npos)
      << Log();
  EXPECT_EQ(Log().find("gone.msi"), std::string::npos) << Log();
}

#ifdef _WIN32
// A package an installer still holds (opened to be read, without sharing
// its removal) cannot be removed: it stays, and the log says why.
TEST_F(PruneCachedPackagesTest, KeepsAPackageAnInstallerHolds) {
  Plant("plugin.msi", "package 26.40");
  windows_utils::ScopedHandle held(::CreateFileW((folder_ / "plugin.msi").wstring().c_str(), GENERIC_READ,
                                                 FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                                 nullptr));
  ASSERT_TRUE(held.valid());

  PruneCachedPackages({"26.43", {{"plugin.msi", "26.40", kDigest, kLongAgo}}, std::nullopt, kNow});

  EXPECT_TRUE(Exists("plugin.msi"));
  EXPECT_NE(Log().find("old package plugin.msi not removed from the cache ("), std::string::npos) << Log();
}
#else
// A link under the recorded name is not followed, and its target stays.
TEST_F(PruneCachedPackagesTest, KeepsALink) {
  Plant("target", "package 26.40");
  fs::create_symlink(folder_ / "target", folder_ / "plugin.msi");

  PruneCachedPackages({"26.43", {{"plugin.msi", "26.40", kDigest, kLongAgo}}, std::nullopt, kNow});

  EXPECT_TRUE(fs::is_symlink(folder_ / "plugin.msi"));
  EXPECT_TRUE(Exists("target"));
}
#endif

}  // namespace
}  // namespace updater
