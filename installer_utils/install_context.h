// Whether an MSI installs for the user alone or for the whole machine, read
// from the package itself before Windows Installer is started on it: a
// per-machine installation needs an elevated run, and msiexec started by a
// standard user (or a filtered administrator) with /qn fails without a word
// to the user, so the updater learns it only at the next logon.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"

namespace installer_utils {

// What a package says about its installation context: its Property table
// and the Word Count of its summary information. Nothing means absent.
struct MsiContextFacts {
  std::optional<std::string> all_users;         // ALLUSERS
  std::optional<std::string> install_per_user;  // MSIINSTALLPERUSER
  std::uint32_t word_count = 0;                 // PID_WORDCOUNT
};

// Word Count bit 3: the package needs no elevated rights ("UAC compliant").
inline constexpr std::uint32_t kWordCountNoElevation = 8;

enum class InstallContext { kUnknown, kPerUser, kPerMachine };

// The context msiexec /i (no properties on its command line) installs the
// package in, as Windows Installer chooses it:
//  - ALLUSERS absent or empty: per user.
//  - ALLUSERS=1: per machine, which only an elevated run can install.
//  - ALLUSERS=2 lets Windows Installer choose: per user when
//    MSIINSTALLPERUSER=1 asks for it, or when the package declares that it
//    needs no elevation (Word Count bit 3), which makes a standard user's
//    installation fall back to per user; per machine otherwise.
//  - any other value: unknown, and the package is started as it always was.
InstallContext ContextOf(const MsiContextFacts& facts);

// "ALLUSERS=1", "ALLUSERS=2, MSIINSTALLPERUSER=1, Word Count 10": the facts
// as the log names them.
std::string DescribeFacts(const MsiContextFacts& facts);

// The package read for its context.
struct PackageContext {
  InstallContext context = InstallContext::kUnknown;
  std::string facts;  // DescribeFacts of what was read; "" when nothing was
  base::Error err;    // why nothing was read; nil when the context is known
};
// Reads the MSI at `path` without changing it (Windows); elsewhere there is
// no Windows Installer and the context is unknown.
PackageContext ReadPackageContext(const std::string& path);

// Whether Windows Installer can install a package of `context` from a run
// that is `elevated` or not: only a per-machine package needs elevation; an
// unknown context is started, as before.
bool CanInstallFrom(InstallContext context, bool elevated);

}  // namespace installer_utils
