// What Windows itself refuses while the package is held as checked, and the
// access lists of the elevated run's folders, on real files and folders.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/utf.h"
#include "installer_utils/base64.h"
#include "installer_utils/machine_folder.h"
#include "installer_utils/read_file_for_test.h"
#include "installer_utils/sha512.h"
#include "installer_utils/verified_package.h"
#include "windows_utils/elevation_win.h"
#include "windows_utils/scoped_handle_win.h"

namespace installer_utils {
namespace {

namespace fs = std::filesystem;

std::string DigestOf(const std::string& bytes) {
  NewSha512Result made = NewSha512();
  made.hasher->Update(bytes.data(), bytes.size());
  return EncodeBase64(made.hasher->Sum().digest);
}

// Each test uses a fixed name, so the remains of a run that stopped before its own cleanup are
// removed first; two runs at the same time would share the folder.
fs::path FreshFolder(const std::string& name) {
  fs::path folder = fs::temp_directory_path() / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// Runs `command` through cmd.exe as a child process and waits for it.
void RunChild(const std::wstring& command) {
  // Held in a std::wstring because CreateProcessW may write into its command line and so takes no
  // constant. The command starts with a word and not a quote, which makes cmd.exe keep the quotes
  // around the paths.
  std::wstring line = L"cmd.exe /c " + command;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                             &startup, &process));
  windows_utils::ScopedHandle thread(process.hThread), child(process.hProcess);
  // The child's attempt must be over before the test looks at the file. Its exit code is not read;
  // the caller judges by the file's bytes.
  WaitForSingleObject(child.get(), INFINITE);
}

TEST(HeldPackageTest, NobodyWritesReplacesOrDeletesTheHeldPackage) {
  const fs::path folder = FreshFolder("qx_held_package");
  const std::string path = (folder / "setup.msi").string();
  const std::string bytes = "the checked package";
  { std::ofstream(path, std::ios::binary) << bytes; }
  { std::ofstream(folder / "other.msi", std::ios::binary) << "other bytes"; }

  VerifyResult held = VerifyPackage(path, 0, DigestOf(bytes));
  ASSERT_NE(held.package, nullptr) << base::ErrorText(held.err);
  const std::wstring wide = base::Widen(path);

  // This process, through handles of its own.
  windows_utils::ScopedHandle writer(CreateFileW(wide.c_str(), GENERIC_WRITE,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                 OPEN_EXISTING, 0, nullptr));
  // The open above shares reading, writing and deletion, so the refusal comes from what the held
  // handle does not share.
  EXPECT_FALSE(writer.valid());
  // A sharing violation means another open handle stands in the way; an access list would give
  // ERROR_ACCESS_DENIED instead.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(DeleteFileW(wide.c_str()));
  // Replacing or renaming needs delete access to the held file, just as DeleteFileW does. If
  // either worked, the path could lead to bytes that were not checked.
  EXPECT_FALSE(MoveFileExW(base::Widen((folder / "other.msi").string()).c_str(), wide.c_str(),
                           MOVEFILE_REPLACE_EXISTING));
  EXPECT_FALSE(MoveFileExW(wide.c_str(), base::Widen((folder / "aside.msi").string()).c_str(), 0));

  // Another process of the same user.
  RunChild(L"echo swapped> \"" + wide + L"\"");
  RunChild(L"del /f /q \"" + wide + L"\"");
  RunChild(L"move /y \"" + base::Widen((folder / "other.msi").string()) + L"\" \"" + wide + L"\"");
  // One comparison covers all three commands: had one of them succeeded, the path would no longer
  // hold these bytes.
  EXPECT_EQ(ReadFileForTest(path), bytes);

  // The hold, not the file, refused them.
  held.package.reset();
  EXPECT_TRUE(DeleteFileW(wide.c_str()));
  fs::remove_all(folder);
}

TEST(HeldPackageTest, AReaderMayStillReadTheHeldPackage) {
  const fs::path folder = FreshFolder("qx_held_package_read");
  const std::string path = (folder / "setup.msi").string();
  { std::ofstream(path, std::ios::binary) << "bytes"; }
  VerifyResult held = VerifyPackage(path, 0, DigestOf("bytes"));
  ASSERT_NE(held.package, nullptr) << base::ErrorText(held.err);
  // As the installer opens it: reading, sharing reading.
  windows_utils::ScopedHandle reader(CreateFileW(base::Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                 OPEN_EXISTING, 0, nullptr));
  EXPECT_TRUE(reader.valid()) << GetLastError();
  VerifyResult second = VerifyPackage(path, 0, DigestOf("bytes"));
  EXPECT_NE(second.package, nullptr) << base::ErrorText(second.err);
  // The reader and both holds go before remove_all: the reader shares reading alone, so the file
  // could not be deleted while it is open, and this overload of remove_all throws on failure.
  reader.reset();
  held.package.reset();
  second.package.reset();
  fs::remove_all(folder);
}

// The owner and access list as text, for failure messages and the test report. A failed call gives
// "?" and no test failure, since nothing is judged by this text.
std::string Sddl(const std::string& folder) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(base::Widen(folder).c_str(), SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                            nullptr, &descriptor) != ERROR_SUCCESS) {
    return "?";
  }
  wchar_t* text = nullptr;
  std::string sddl = "?";
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text, nullptr)) {
    sddl = base::Narrow(text);
    LocalFree(text);
  }
  LocalFree(descriptor);
  return sddl;
}

TEST(MachineFolderWinTest, TheFoldersAreMadeForAdministratorsAlone) {
  if (!windows_utils::IsElevated()) GTEST_SKIP() << "only an elevated process may name Administrators as owner";
  const fs::path base = FreshFolder("qx_machine_folder_made");
  const std::vector<std::string> chain = MachineFolderChain(base.string());
  // Not asserted yet: whether an error is right depends on the owner each folder turns out to
  // have, which the loop reads.
  const base::Error made = MakeAdminOnlyFolders(chain);
  for (const std::string& folder : chain) {
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    ::testing::Test::RecordProperty(fs::path(folder).filename().string(), Sddl(folder));
    FolderSecurityResult read = ReadFolderSecurity(folder);
    ASSERT_EQ(read.err, nullptr) << base::ErrorText(read.err);
    // Nobody but SYSTEM, Administrators and the owner may change it.
    for (const FolderSecurity::Entry& entry : read.security.entries) {
      // Passed over are entries that deny, since they grant nothing, the two administrative
      // principals, and the owner, who is judged further down by ownership.
      if (!entry.allows || entry.principal != Principal::kOther || entry.name == read.security.owner_name) continue;
      EXPECT_EQ(entry.mask & kChangingAccess, 0u) << folder << ": " << entry.name << " " << Sddl(folder);
    }
    // Where the system lets Administrators own it (Windows) the folder
    // passes; where the owner stays the user (Wine keeps no other owner),
    // the check refuses it, and the run would fail.
    if (read.security.owner != Principal::kOther) {
      EXPECT_EQ(made, nullptr) << base::ErrorText(made) << " " << Sddl(folder);
    } else {
      ASSERT_NE(made, nullptr) << Sddl(folder);
      EXPECT_NE(base::ErrorText(made).find("owned by " + read.security.owner_name), std::string::npos)
          << base::ErrorText(made);
    }
  }
  // Made once, they stay as they are.
  EXPECT_EQ(MakeAdminOnlyFolders(chain) == nullptr, made == nullptr);
  fs::remove_all(base);
}

TEST(MachineFolderWinTest, AFolderEveryoneMayWriteIsRefused) {
  const fs::path folder = FreshFolder("qx_machine_folder_permissive");
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // A protected list that gives full access to SYSTEM (SY), Administrators (BA) and Everyone (WD),
  // passed on to files and subfolders. The last entry is the one the check has to find.
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  // dacl points into descriptor and is no copy, so the descriptor is freed after
  // SetNamedSecurityInfoW has used it.
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
  std::wstring wide = base::Widen(folder.string());
  ASSERT_EQ(SetNamedSecurityInfoW(wide.data(), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  dacl, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  LocalFree(descriptor);
  ::testing::Test::RecordProperty("permissive", Sddl(folder.string()));

  FolderSecurityResult read = ReadFolderSecurity(folder.string());
  ASSERT_EQ(read.err, nullptr) << base::ErrorText(read.err);
  // Judged on what its access list grants others than its owner (Wine
  // reports the Unix owner's rights as an entry of the owner's), whoever
  // owns it.
  FolderSecurity security = read.security;
  std::erase_if(security.entries, [&](const FolderSecurity::Entry& entry) { return entry.name == security.owner_name; });
  // CheckAdminOnlyFolder looks at the owner first and would stop at "owned by" for a folder that
  // belongs to the test's user; with this owner it goes on to the entries.
  security.owner = Principal::kAdministrators;
  base::Error err = CheckAdminOnlyFolder(folder.string(), security);
  ASSERT_NE(err, nullptr) << Sddl(folder.string());
  // S-1-1-0 is the SID of Everyone, the WD entry above. It reaches the message as the entry's
  // name.
  EXPECT_NE(base::ErrorText(err).find("S-1-1-0 may change it"), std::string::npos) << base::ErrorText(err);
  // This reads the folder again with its real owner, so the refusal may come from the owner or
  // from the entry; just its presence is checked.
  EXPECT_NE(CheckAdminOnlyFolders({folder.string()}), nullptr);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace installer_utils
