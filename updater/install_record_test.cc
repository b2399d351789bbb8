#include "updater/install_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <utility>

#include "runlog/run_log.h"

#ifdef _WIN32
#include "windows_utils/registry_key_win.h"
#else
#include <sys/stat.h>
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
  return {"27.4.0", "plugin.msi", "zJzBS7wjosNM==", 1765900000, 2, "26.43.5829", ""};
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

// The refusal's line comes last and only when set: a start's record is
// written as before, and a reader that knows no Refused line (an older
// build) skips it and reads the rest.
TEST(InstallStartTest, ARefusalAddsOneLineThatOtherReadersSkip) {
  InstallStart refusal = Sample();
  refusal.starts = 0;
  refusal.refused = "per-machine";
  const std::string text = FormatInstallStart(refusal);
  EXPECT_EQ(text,
            "Version=27.4.0\nPackage=plugin.msi\nDigest=zJzBS7wjosNM==\nStarted=1765900000\nStarts=0\n"
            "From=26.43.5829\nRefused=per-machine\n");
  EXPECT_EQ(ParseInstallStart(text), refusal);
  // Read as a reader without the field reads it: every other field as written.
  const std::string without = text.substr(0, text.find("Refused=")) + "Unknown=x\n";
  InstallStart as_older = refusal;
  as_older.refused = "";
  EXPECT_EQ(ParseInstallStart(without), as_older);
}

TEST(InstallStartTest, AnIncompleteOrGarbledRecordIsNoRecord) {
  for (const char* text : {"", "Version=\nStarted=1\nStarts=1\n", "Version=27.4.0\nStarts=1\n",
                           "Version=27.4.0\nStarted=1x\nStarts=1\n", "Version=27.4.0\nStarted=1\nStarts=-1\n"}) {
    EXPECT_FALSE(ParseInstallStart(text)) << text;
  }
}

TEST(InstallStartTest, CountsOutOfTheirRangesMakeTheRecordIgnoredAndSayWhich) {
  const std::string head = "Version=27.4.0\nPackage=plugin.msi\nDigest=ZA==\nFrom=26.43.5829\n";
  const std::string max_started = std::to_string(kMaxStartedSeconds);
  const std::string max_starts = std::to_string(kMaxStarts);
  // The reason the record is ignored for; "" when it is read.
  const std::pair<std::string, std::string> cases[] = {
      {"Started=9223372036854775807\nStarts=1\n", "Started is no count from 0 to " + max_started},
      {"Started=1\nStarts=9223372036854775807\n", "Starts is no count from 0 to " + max_starts},
      {"Started=1\nStarts=18446744073709551616\n", "Starts is no count"},
      {"Started=-1\nStarts=1\n", "Started is no count"},
      {"Started=" + std::to_string(kMaxStartedSeconds + 1) + "\nStarts=1\n", "Started is no count"},
      {"Started=1\nStarts=" + std::to_string(kMaxStarts + 1) + "\n", "Starts is no count"},
      {"Started= 1\nStarts=1\n", "Started is no count"},
      {"Started=1\n", "no Starts"},
      {"Started=" + max_started + "\nStarts=" + max_starts + "\n", ""},
  };
  for (const auto& [numbers, why] : cases) {
    const ReadInstallStartResult read = ReadInstallStart(head + numbers);
    if (why.empty()) {
      ASSERT_TRUE(read.start) << numbers;
      EXPECT_EQ(read.start->started, kMaxStartedSeconds);
      EXPECT_EQ(read.start->starts, kMaxStarts);
      continue;
    }
    EXPECT_FALSE(read.start) << numbers;
    ASSERT_TRUE(read.ignored) << numbers;
    EXPECT_NE(read.ignored->Message().find(why), std::string::npos) << read.ignored->Message();
  }
}

// A folder of the test's own, private to the user as the cache folder is.
fs::path PrivateFolder(const char* name) {
  const fs::path folder = fs::temp_directory_path() / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all);
  return folder;
}

void Put(InstallStartStore& store, const InstallStart& start) {
  store.Update([&start](const std::optional<InstallStart>&) { return start; });
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The user's real store: the registry under HKEY_CURRENT_USER on Windows, a
// file in the given folder elsewhere.
TEST(InstallStartTest, TheUsersStoreGivesBackWhatWasSaved) {
  const fs::path folder = PrivateFolder("qx_install_start_test");
  RemoveUsersRecord();
  {
    // A cache folder not made yet holds no record, and that is no news for the log.
    runlog::ScopedLogForTesting log(folder.string());
    EXPECT_FALSE(UserInstallStartStore((folder / "not-made-yet").string())->Load());
  }
  EXPECT_EQ(ReadText(folder / runlog::kLogFileName).find("installer-start record"), std::string::npos);
  fs::remove(folder / runlog::kLogFileName);
  std::unique_ptr<InstallStartStore> store = UserInstallStartStore(folder.string());
  EXPECT_FALSE(store->Load());
  InstallStart first = Sample();
  first.version = "1.0.0";
  Put(*store, first);
  EXPECT_EQ(store->Load(), first);
  std::optional<InstallStart> found;
  store->Update([&](const std::optional<InstallStart>& record) {
    found = record;
    return Sample();
  });
  EXPECT_EQ(found, first);
  EXPECT_EQ(UserInstallStartStore(folder.string())->Load(), Sample());
#ifdef _WIN32
  // One REG_SZ value holds the text form; the values of the older form are gone.
  const windows_utils::RegistryKey key =
      windows_utils::RegistryKey::Open(HKEY_CURRENT_USER, kInstallStartKey, KEY_QUERY_VALUE);
  EXPECT_EQ(key.Describe(kInstallStartValue).type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(key.ReadString(kInstallStartValue), FormatInstallStart(Sample()));
  for (const InstallStartField& field : InstallStartFields()) {
    EXPECT_EQ(key.Describe(field.name).status, ERROR_FILE_NOT_FOUND) << field.name;
  }
#else
  // The record is the text form; no temporary is left beside it.
  const fs::path record = folder / kInstallStartFileName;
  EXPECT_EQ(ReadText(record), FormatInstallStart(Sample()));
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == kInstallStartFileName || name == kInstallStartLockName) << name;
  }
  EXPECT_EQ(fs::status(record).permissions(), fs::perms::owner_read | fs::perms::owner_write);
#endif
  RemoveUsersRecord();
  fs::remove_all(folder);
}

#ifdef _WIN32
// Records written one value per field, before the one value, keep counting.
TEST(InstallStartTest, ARecordOfOneValuePerFieldIsStillRead) {
  RemoveUsersRecord();
  {
    const windows_utils::RegistryKey key =
        windows_utils::RegistryKey::Create(HKEY_CURRENT_USER, kInstallStartKey, KEY_SET_VALUE);
    for (const InstallStartField& field : InstallStartFields()) key.WriteString(field.name, field.Get(Sample()));
  }
  std::unique_ptr<InstallStartStore> store = UserInstallStartStore("");
  EXPECT_EQ(store->Load(), Sample());
  std::optional<InstallStart> found;
  store->Update([&](const std::optional<InstallStart>& record) {
    found = record;
    return *record;
  });
  EXPECT_EQ(found, Sample());
  EXPECT_EQ(UserInstallStartStore("")->Load(), Sample());
  RemoveUsersRecord();
}
#endif

// Two runs that start installers at the same moment: every start counts.
TEST(InstallStartTest, StartsOfTwoRunsAtOnceAreAllCounted) {
  const fs::path folder = PrivateFolder("qx_install_start_race_test");
  RemoveUsersRecord();
  constexpr int kStartsEach = 100;
  auto run = [&folder] {
    std::unique_ptr<InstallStartStore> store = UserInstallStartStore(folder.string());
    for (int i = 0; i < kStartsEach; ++i) {
      store->Update([](const std::optional<InstallStart>& found) {
        InstallStart start = Sample();
        start.starts = found ? found->starts + 1 : 1;
        return start;
      });
    }
  };
  std::thread other(run);
  run();
  other.join();
  const std::optional<InstallStart> record = UserInstallStartStore(folder.string())->Load();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->starts, 2 * kStartsEach);
  RemoveUsersRecord();
  fs::remove_all(folder);
}

#ifndef _WIN32
// Anything at the record's place but the user's own regular file, or a
// folder others can write to, is neither read, nor waited on, nor replaced;
// the log says so once.
TEST(InstallStartTest, WhatIsNotTheUsersOwnRecordIsRefusedWithoutBlocking) {
  const fs::path logs = PrivateFolder("qx_install_start_refusal_log");
  const std::string text = FormatInstallStart(Sample());
  struct Case {
    const char* name;
    std::function<void(const fs::path& folder, const fs::path& record)> make;
    const char* why;
  } cases[] = {
      {"FIFO", [](const fs::path&, const fs::path& record) { ASSERT_EQ(mkfifo(record.c_str(), 0600), 0); },
       "is not a regular file"},
      {"symbolic link",
       [&text](const fs::path& folder, const fs::path& record) {
         std::ofstream(folder / "elsewhere") << text;
         fs::create_symlink(folder / "elsewhere", record);
       },
       "is a symbolic link"},
      {"folder", [](const fs::path&, const fs::path& record) { fs::create_directory(record); },
       "is not a regular file"},
      {"second name",
       [&text](const fs::path& folder, const fs::path& record) {
         std::ofstream(record) << text;
         fs::create_hard_link(record, folder / "other-name");
       },
       "has other names"},
      {"folder writable by others",
       [&text](const fs::path& folder, const fs::path& record) {
         std::ofstream(record) << text;
         fs::permissions(folder, fs::perms::others_write, fs::perm_options::add);
       },
       "writable by group or others"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = PrivateFolder("qx_install_start_refusal_test");
    const fs::path record = folder / kInstallStartFileName;
    c.make(folder, record);
    const fs::file_status before = fs::symlink_status(record);
    fs::remove(logs / runlog::kLogFileName);
    bool changed = false;
    {
      runlog::ScopedLogForTesting log(logs.string());
      std::unique_ptr<InstallStartStore> store = UserInstallStartStore(folder.string());
      EXPECT_FALSE(store->Load());
      store->Update([&changed](const std::optional<InstallStart>&) {
        changed = true;
        return Sample();
      });
    }
    EXPECT_FALSE(changed);
    EXPECT_EQ(fs::symlink_status(record).type(), before.type());
    if (fs::exists(folder / "elsewhere")) {
      EXPECT_EQ(ReadText(folder / "elsewhere"), text);
    }
    const std::string log = ReadText(logs / runlog::kLogFileName);
    const std::string line = "installer-start record ignored: ";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << log;
    EXPECT_NE(log.find(c.why), std::string::npos) << log;
    fs::remove_all(folder);
  }
  fs::remove_all(logs);
}
#endif

}  // namespace
}  // namespace updater
