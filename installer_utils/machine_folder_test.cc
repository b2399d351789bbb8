// Where an elevated run keeps its packages, and which folders count as
// being for administrators alone.
#include "installer_utils/machine_folder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/path.h"
#include "installer_utils/cache_folder.h"

namespace installer_utils {
namespace {

constexpr std::uint32_t kFullControl = 0x001F01FFu;
constexpr std::uint32_t kReadAndExecute = 0x001200A9u;

FolderSecurity::Entry Allow(Principal principal, std::uint32_t mask, std::string name = "") {
  return {true, principal, std::move(name), mask};
}

FolderSecurity AdminOnly() {
  FolderSecurity security;
  security.owner = Principal::kAdministrators;
  security.has_access_list = true;
  security.entries = {Allow(Principal::kSystem, kFullControl), Allow(Principal::kAdministrators, kFullControl),
                      Allow(Principal::kOther, kReadAndExecute, "S-1-5-32-545")};
  return security;
}

TEST(MachineFolderTest, TheChainLiesUnderTheMachinesApplicationData) {
  const std::vector<std::string> chain = MachineFolderChain("C:\\ProgramData");
  const std::string quarix = base::JoinPath("C:\\ProgramData", "Quarix");
  const std::string updater = base::JoinPath(quarix, "VDIPluginUpdater");
  EXPECT_EQ(chain, (std::vector<std::string>{quarix, updater, base::JoinPath(updater, "packages")}));
  EXPECT_TRUE(MachineFolderChain("").empty());
}

TEST(MachineFolderTest, OnlySystemAndAdministratorsMayChangeIt) {
  struct Case {
    const char* what;
    FolderSecurity security;
    const char* refusal;  // "" when the folder passes
  };
  auto with = [](auto change) {
    FolderSecurity security = AdminOnly();
    change(security);
    return security;
  };
  const Case cases[] = {
      {"as made", AdminOnly(), ""},
      {"owned by SYSTEM", with([](FolderSecurity& s) { s.owner = Principal::kSystem; }), ""},
      {"owned by a user",
       with([](FolderSecurity& s) {
         s.owner = Principal::kOther;
         s.owner_name = "S-1-5-21-1-2-3-1001";
       }),
       "owned by S-1-5-21-1-2-3-1001"},
      {"no access list", with([](FolderSecurity& s) { s.has_access_list = false; }), "no access list"},
      {"Users may add files",
       with([](FolderSecurity& s) { s.entries.push_back(Allow(Principal::kOther, 0x2, "S-1-5-32-545")); }),
       "S-1-5-32-545 may change it"},
      {"Everyone may write (generic)",
       with([](FolderSecurity& s) { s.entries.push_back(Allow(Principal::kOther, 0x40000000u, "S-1-1-0")); }),
       "S-1-1-0 may change it"},
      {"a user may rewrite the access list",
       with([](FolderSecurity& s) { s.entries.push_back(Allow(Principal::kOther, 0x40000u, "S-1-5-21-9")); }),
       "S-1-5-21-9 may change it"},
      {"a user may delete children",
       with([](FolderSecurity& s) { s.entries.push_back(Allow(Principal::kOther, 0x40u, "S-1-5-21-9")); }),
       "S-1-5-21-9 may change it"},
      {"an entry of unknown form grants full control",
       with([](FolderSecurity& s) { s.entries.push_back(Allow(Principal::kOther, kFullControl)); }),
       "an unknown principal may change it"},
      {"a denying entry takes rights away only",
       with([](FolderSecurity& s) {
         s.entries.push_back({false, Principal::kOther, "S-1-1-0", kFullControl});
       }),
       ""},
  };
  for (const Case& c : cases) {
    base::Error err = CheckAdminOnlyFolder("C:\\ProgramData\\Quarix", c.security);
    if (std::string(c.refusal).empty()) {
      EXPECT_EQ(err, nullptr) << c.what << ": " << base::ErrorText(err);
      continue;
    }
    ASSERT_NE(err, nullptr) << c.what;
    const std::string text = base::ErrorText(err);
    EXPECT_NE(text.find("folder C:\\ProgramData\\Quarix is not for administrators alone: "), std::string::npos)
        << c.what << ": " << text;
    EXPECT_NE(text.find(c.refusal), std::string::npos) << c.what << ": " << text;
  }
}

TEST(MachineFolderTest, AnElevatedRunNeverFallsBackToTheUsersFolder) {
  ScopedCacheFolderForTesting restore_afterwards("");
  ScopedElevationForTesting elevated(true);
  Init(FolderCreation::kLater);
  const std::vector<std::string> chain = MachineFolderChain(MachineDataBase());
  EXPECT_EQ(LocaldataCacheFolder(), chain.empty() ? "" : chain.back());
  if (chain.empty()) {
    // No machine folder at all (POSIX): every use fails, none lands in the
    // user's folder.
    base::Error err = CheckCacheFolder();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(base::ErrorText(err), "no machine application data folder for the packages of an elevated run");
    OpenResult opened = OpenCacheFile(base::JoinPath(LocaldataCacheFolder(), "setup.msi.part"));
    EXPECT_NE(opened.err, nullptr);
    EXPECT_FALSE(MayHoldTheLog()) << "no log is written beside the working directory either";
  }
}

}  // namespace
}  // namespace installer_utils
