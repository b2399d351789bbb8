/*
 * Runs Init, localAppDataBase and OpenCacheFile against real folders and a process environment
 * that each test changes for its own duration. ScopedEnv sets the variables, and a
 * ScopedCacheFolderForTesting built before Init brings back the earlier folder when the test ends.
 * Guards on the same variable unwind in reverse order, so nested ones restore correctly. Apart
 * from the first test, all are built for POSIX only, since they steer the base through
 * XDG_CACHE_HOME and HOME.
 */
#include "installer_utils/cache_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "base/path.h"
#include "installer_utils/file_ops.h"

namespace installer_utils {
namespace {

namespace fs = std::filesystem;

// Sets or clears an environment variable for one scope.
class ScopedEnv {
 public:
  // The old value is copied before Set runs, because setenv may invalidate the text that getenv
  // points to. The name is kept as a bare pointer and must outlive the object; the tests pass
  // literals.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    Set(value);
  }
  ~ScopedEnv() { Set(previous_); }

 private:
  void Set(const std::optional<std::string>& value) {
#ifdef _WIN32
    // An empty value makes _putenv_s remove the variable, so on Windows a variable that was set
    // but empty comes back as unset.
    _putenv_s(name_, value ? value->c_str() : "");
#else
    if (value) {
      setenv(name_, value->c_str(), 1);
    } else {
      unsetenv(name_);
    }
#endif
  }
  const char* name_;
  std::optional<std::string> previous_;
};

TEST(CacheFolderTest, InitCreatesTheFolderWithParentsUnderTheUsersBase) {
  fs::path root = fs::temp_directory_path() / "qx_cache_folder_init";
  fs::remove_all(root);
  std::string base = (root / "deep" / "er").string();
#ifdef _WIN32
  // The known folder wins; LOCALAPPDATA is only the fallback.
  std::string expected_base = localAppDataBase();
  ASSERT_FALSE(expected_base.empty()) << "the shell knows Local AppData";
  ScopedEnv local("LOCALAPPDATA", base);
  EXPECT_EQ(localAppDataBase(), expected_base);
#else
  ScopedEnv xdg("XDG_CACHE_HOME", base);
  std::string expected_base = base;
#endif
  // Init replaces this empty path at once; the guard is here for its destructor, which puts back
  // the folder that was set before the test.
  ScopedCacheFolderForTesting restore_afterwards("");
  ScopedElevationForTesting unelevated(false);
  // Later: the path is known, nothing is made yet.
  Init(FolderCreation::kLater);
  EXPECT_EQ(LocaldataCacheFolder(), base::JoinPath(expected_base, "quarix-apps-installers"));
  // On POSIX root is the topmost folder of the base, so its absence shows that not even the first
  // parent was made.
  EXPECT_FALSE(fs::exists(root));
  Init();
  EXPECT_EQ(LocaldataCacheFolder(), base::JoinPath(expected_base, "quarix-apps-installers"));
  EXPECT_TRUE(fs::is_directory(fs::path(LocaldataCacheFolder())));
#ifndef _WIN32
  // Only the write bit for others is masked out and compared, so the check does not depend on
  // which read bits the umask leaves.
  EXPECT_EQ(fs::status(LocaldataCacheFolder()).permissions() & fs::perms::others_write, fs::perms::none);
#endif
  fs::remove_all(root);
}

#ifndef _WIN32
TEST(CacheFolderTest, FallsBackFromXdgToHomeToLocalAppDataToTheBareName) {
  ScopedEnv xdg("XDG_CACHE_HOME", std::nullopt);
  ScopedEnv home("HOME", "/home/someone");
  ScopedEnv local("LOCALAPPDATA", "/from/localappdata");
  EXPECT_EQ(localAppDataBase(), "/home/someone/.cache");
  {
    ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(localAppDataBase(), "/from/localappdata");
    ScopedEnv no_local("LOCALAPPDATA", std::nullopt);
    EXPECT_EQ(localAppDataBase(), "");
    // An empty base joins to the bare folder name, which is a relative path and would resolve
    // against the working directory.
    EXPECT_EQ(base::JoinPath(localAppDataBase(), kCacheFolderName), "quarix-apps-installers");
  }
  // The inner guards have ended, so HOME and LOCALAPPDATA are set again here and XDG_CACHE_HOME is
  // shown to win over both.
  ScopedEnv xdg_set("XDG_CACHE_HOME", "/xdg/cache");
  EXPECT_EQ(localAppDataBase(), "/xdg/cache");
}

TEST(CacheFolderTest, RelativeSourcesAreIgnored) {
  ScopedEnv xdg("XDG_CACHE_HOME", "relative/cache");
  ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(localAppDataBase(), "/home/someone/.cache");
  // This second guard on HOME saves "/home/someone" as its previous value; it is destroyed before
  // the first one, which then restores the real HOME.
  ScopedEnv relative_home("HOME", "someone");
  ScopedEnv local("LOCALAPPDATA", "/from/localappdata");
  EXPECT_EQ(localAppDataBase(), "/from/localappdata");
  ScopedEnv relative_local("LOCALAPPDATA", "localappdata");
  EXPECT_EQ(localAppDataBase(), "");
}

TEST(CacheFolderTest, WithoutAUsableBaseNothingIsMadeInTheWorkingDirectory) {
  fs::path workdir = fs::temp_directory_path() / "qx_cache_folder_no_base";
  fs::remove_all(workdir);
  fs::create_directories(workdir);
  const fs::path previous = fs::current_path();
  fs::current_path(workdir);
  {
    ScopedEnv xdg("XDG_CACHE_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    ScopedEnv local("LOCALAPPDATA", std::nullopt);
    ScopedCacheFolderForTesting restore_afterwards("");
    Init();
    OpenResult opened = OpenCacheFile(base::JoinPath(LocaldataCacheFolder(), "setup.msi.part"));
    ASSERT_NE(opened.err, nullptr);
    EXPECT_NE(base::ErrorText(opened.err).find("no usable cache folder"), std::string::npos)
        << base::ErrorText(opened.err);
  }
  // The working directory belongs to the whole process, so it is changed back before workdir is
  // removed.
  fs::current_path(previous);
  EXPECT_TRUE(fs::is_empty(workdir)) << "nothing made under the working directory";
  fs::remove_all(workdir);
}

TEST(CacheFolderTest, FailureToCreateIsIgnored) {
  // A base below a regular file cannot hold a folder, even for root.
  fs::path blocker = fs::temp_directory_path() / "qx_cache_folder_blocker";
  fs::remove_all(blocker);
  { std::FILE* f = std::fopen(blocker.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
  ScopedEnv xdg("XDG_CACHE_HOME", (blocker / "sub").string());
  ScopedCacheFolderForTesting restore_afterwards("");
  Init();
  EXPECT_EQ(LocaldataCacheFolder(), (blocker / "sub" / "quarix-apps-installers").string());
  EXPECT_FALSE(fs::exists(LocaldataCacheFolder()));
  fs::remove(blocker);
}
#endif

}  // namespace
}  // namespace installer_utils
