/*
 * Decides from three facts of a package whether it installs per user or per machine, puts those
 * facts into words, and tells whether a run with or without elevation may start it.
 */
#include "installer_utils/install_context.h"

namespace installer_utils {

InstallContext ContextOf(const MsiContextFacts& facts) {
  const std::string all_users = facts.all_users.value_or("");
  if (all_users.empty()) return InstallContext::kPerUser;
  if (all_users == "1") return InstallContext::kPerMachine;
  if (all_users != "2") return InstallContext::kUnknown;
  if (facts.install_per_user.value_or("") == "1") return InstallContext::kPerUser;
  // Word Count 10 is 8 + 2, so the bit is set and ALLUSERS=2 ends per user; with 2 alone it falls
  // through to per machine.
  if (facts.word_count & kWordCountNoElevation) return InstallContext::kPerUser;
  return InstallContext::kPerMachine;
}

std::string DescribeFacts(const MsiContextFacts& facts) {
  std::string text = facts.all_users ? "ALLUSERS=" + *facts.all_users : "no ALLUSERS";
  if (facts.install_per_user) text += ", MSIINSTALLPERUSER=" + *facts.install_per_user;
  return text + ", Word Count " + std::to_string(facts.word_count);
}

bool CanInstallFrom(InstallContext context, bool elevated) {
  return context != InstallContext::kPerMachine || elevated;
}

}  // namespace installer_utils
