#include "tracking/install_start.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#ifdef _WIN32
#include <windows.h>

#include "base/utf.h"
#endif

namespace tracking {
namespace {

namespace fs = std::filesystem;

// Removes the user's record, so that the test neither sees nor leaves one.
void RemoveUsersRecord() {
#ifdef _WIN32
  RegDeleteKeyExW(HKEY_CURRENT_USER, base::Widen(kInstallStartKey).c_str(), KEY_WOW64_64KEY, 0);
#endif
}

InstallStart Sample() {
  return {"27.4.0", "plugin.msi", "zJzBS7wjosNM==", 1765900000, 2, "26.43.5829"};
}

TEST(InstallStartTest, TextFormKeepsEveryFieldAndEachValueOnOneLine) {
  EXPECT_EQ(ParseInstallStart(FormatInstallStart(Sample())), Sample());
  InstallStart odd = Sample();
  odd.package = "a\nStarts=99\r.msi";
  std::optional<InstallStart> read = ParseInstallStart(FormatInstallStart(odd));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->package, "a?Starts=99?.msi");
  EXPECT_EQ(read->starts, 2);
}

TEST(InstallStartTest, AnIncompleteOrGarbledRecordIsNoRecord) {
  for (const char* text : {"", "Version=\nStarted=1\nStarts=1\n", "Version=27.4.0\nStarts=1\n",
                           "Version=27.4.0\nStarted=1x\nStarts=1\n", "Version=27.4.0\nStarted=1\nStarts=-1\n"}) {
    EXPECT_FALSE(ParseInstallStart(text)) << text;
  }
}

// The user's real store: the registry under HKEY_CURRENT_USER on Windows, a
// file in the given folder elsewhere.
TEST(InstallStartTest, TheUsersStoreGivesBackWhatWasSaved) {
  const fs::path folder = fs::temp_directory_path() / "qx_install_start_test";
  fs::remove_all(folder);
  fs::create_directories(folder);
  RemoveUsersRecord();
  std::unique_ptr<InstallStartStore> store = UserInstallStartStore(folder.string());
  EXPECT_FALSE(store->Load());
  InstallStart first = Sample();
  first.version = "1.0.0";
  store->Save(first);
  EXPECT_EQ(store->Load(), first);
  store->Save(Sample());
  EXPECT_EQ(UserInstallStartStore(folder.string())->Load(), Sample());
#ifndef _WIN32
  // A link at the record's place is not followed, and no temporary is left.
  const fs::path record = folder / kInstallStartFileName;
  EXPECT_FALSE(fs::exists(folder / (std::string(kInstallStartFileName) + ".tmp")));
  fs::rename(record, folder / "elsewhere");
  fs::create_symlink(folder / "elsewhere", record);
  EXPECT_FALSE(store->Load());
#endif
  RemoveUsersRecord();
  fs::remove_all(folder);
}

}  // namespace
}  // namespace tracking
