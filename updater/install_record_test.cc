#include "updater/install_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#ifdef _WIN32
#include "windows_utils/registry_key_win.h"
#endif

namespace updater {
namespace {

namespace fs = std::filesystem;

// Removes the user's record, so that the test neither sees nor leaves one.
void RemoveUsersRecord() {
#ifdef _WIN32
  windows_utils::RegistryKey::Delete(HKEY_CURRENT_USER, kInstallStartKey);
#endif
}

InstallStart Sample() {
  return {"27.4.0", "plugin.msi", "zJzBS7wjosNM==", 1765900000, 2, "26.43.5829"};
}

TEST(InstallStartTest, TextFormKeepsEveryFieldAndEachValueOnOneLine) {
  EXPECT_EQ(FormatInstallStart(Sample()),
            "Version=27.4.0\nPackage=plugin.msi\nDigest=zJzBS7wjosNM==\nStarted=1765900000\nStarts=2\n"
            "From=26.43.5829\n");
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
#ifdef _WIN32
  // One REG_SZ value per field, counts in decimal digits, as reg.exe shows them.
  const windows_utils::RegistryKey key =
      windows_utils::RegistryKey::Open(HKEY_CURRENT_USER, kInstallStartKey, KEY_QUERY_VALUE);
  for (const auto& [name, value] : {std::pair{"Version", "27.4.0"}, {"Package", "plugin.msi"},
                                    {"Digest", "zJzBS7wjosNM=="}, {"Started", "1765900000"}, {"Starts", "2"},
                                    {"From", "26.43.5829"}}) {
    EXPECT_EQ(key.Describe(name).type, static_cast<DWORD>(REG_SZ)) << name;
    EXPECT_EQ(key.ReadString(name), value) << name;
  }
#endif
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
}  // namespace updater
