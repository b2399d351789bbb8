// Which packages an unelevated run may start: the context Windows Installer
// chooses from the package's ALLUSERS, MSIINSTALLPERUSER and Word Count, and
// whether that context needs elevation.
#include "installer_utils/install_context.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>

#include <fstream>

#include "base/utf.h"
#endif

namespace installer_utils {
namespace {

constexpr auto kUser = InstallContext::kPerUser;
constexpr auto kMachine = InstallContext::kPerMachine;
constexpr auto kUnknown = InstallContext::kUnknown;
const std::optional<std::string> kAbsent;

TEST(InstallContextTest, ContextAndWhetherAnUnelevatedOrElevatedRunMayStartIt) {
  struct Case {
    std::optional<std::string> all_users;
    std::optional<std::string> per_user;
    std::uint32_t word_count;
    InstallContext context;
    bool unelevated_may_start;
    std::string described;
  } cases[] = {
      // The test package and most per-user ones: no ALLUSERS at all.
      {kAbsent, kAbsent, 2, kUser, true, "no ALLUSERS, Word Count 2"},
      {"", kAbsent, 10, kUser, true, "ALLUSERS=, Word Count 10"},
      // Into Program Files.
      {"1", kAbsent, 2, kMachine, false, "ALLUSERS=1, Word Count 2"},
      // Declaring no need for elevation does not make a per-machine package per user.
      {"1", kAbsent, 10, kMachine, false, "ALLUSERS=1, Word Count 10"},
      {"1", "1", 10, kMachine, false, "ALLUSERS=1, MSIINSTALLPERUSER=1, Word Count 10"},
      // Dual-purpose packages: Windows Installer chooses.
      {"2", "1", 2, kUser, true, "ALLUSERS=2, MSIINSTALLPERUSER=1, Word Count 2"},
      {"2", kAbsent, 10, kUser, true, "ALLUSERS=2, Word Count 10"},
      {"2", "", 8, kUser, true, "ALLUSERS=2, MSIINSTALLPERUSER=, Word Count 8"},
      {"2", kAbsent, 2, kMachine, false, "ALLUSERS=2, Word Count 2"},
      {"2", "", 0, kMachine, false, "ALLUSERS=2, MSIINSTALLPERUSER=, Word Count 0"},
      {"2", "0", 2, kMachine, false, "ALLUSERS=2, MSIINSTALLPERUSER=0, Word Count 2"},
      // Values Windows Installer does not document: started as before.
      {"3", kAbsent, 2, kUnknown, true, "ALLUSERS=3, Word Count 2"},
      {" 1", kAbsent, 2, kUnknown, true, "ALLUSERS= 1, Word Count 2"},
  };
  for (const Case& c : cases) {
    const MsiContextFacts facts{c.all_users, c.per_user, c.word_count};
    const std::string label = DescribeFacts(facts);
    EXPECT_EQ(label, c.described);
    EXPECT_EQ(ContextOf(facts), c.context) << label;
    EXPECT_EQ(CanInstallFrom(ContextOf(facts), /*elevated=*/false), c.unelevated_may_start) << label;
    // An elevated run installs every context.
    EXPECT_TRUE(CanInstallFrom(ContextOf(facts), /*elevated=*/true)) << label;
  }
}

#ifdef _WIN32
// Packages built with wixl from the end-to-end tests' sources beside this
// program (installer_utils/CMakeLists.txt): read as Windows Installer reads them.
TEST(InstallContextTest, ReadsTheContextOfRealPackages) {
  wchar_t own[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
  ASSERT_GT(length, 0u);
  const std::string own_path = base::Narrow(std::wstring(own, length));
  const std::string folder = own_path.substr(0, own_path.find_last_of("\\/") + 1);
  struct Case {
    const char* file;
    InstallContext context;
    std::string facts;
  } cases[] = {
      {"context_per_user.msi", kUser, "no ALLUSERS, Word Count 10"},
      {"context_per_machine.msi", kMachine, "ALLUSERS=1, Word Count 2"},
  };
  for (const Case& c : cases) {
    const std::string path = folder + c.file;
    ASSERT_TRUE(std::ifstream(path).good()) << path;
    const PackageContext read = ReadPackageContext(path);
    EXPECT_EQ(read.err, nullptr) << c.file << ": " << base::ErrorText(read.err);
    EXPECT_EQ(read.context, c.context) << c.file;
    EXPECT_EQ(read.facts, c.facts) << c.file;
  }
  // This program is no installer database: unknown, and the package would be started.
  const PackageContext not_msi = ReadPackageContext(own_path);
  EXPECT_EQ(not_msi.context, kUnknown);
  EXPECT_NE(not_msi.err, nullptr);
}
#else
TEST(InstallContextTest, WithoutWindowsInstallerTheContextIsUnknownAndThePackageStarts) {
  const PackageContext read = ReadPackageContext("/nonexistent/plugin.msi");
  EXPECT_EQ(read.context, kUnknown);
  EXPECT_NE(read.err, nullptr);
  EXPECT_TRUE(CanInstallFrom(read.context, /*elevated=*/false));
}
#endif

}  // namespace
}  // namespace installer_utils
