/*
 * Names the nested folders for an elevated run's packages, has them made, and judges by owner and
 * access list whether others than SYSTEM and Administrators could change them.
 * MakeAdminOnlyFolders ends with CheckAdminOnlyFolders, so its success rests on the security read
 * back from the folders and not on their creation alone.
 */
#include "installer_utils/machine_folder.h"

#include "base/path.h"

namespace installer_utils {
namespace {

std::string PrincipalName(Principal principal, const std::string& name) {
  switch (principal) {
    case Principal::kSystem:
      return "SYSTEM";
    case Principal::kAdministrators:
      return "Administrators";
    case Principal::kOther:
      break;
  }
  return name.empty() ? "an unknown principal" : name;
}

}  // namespace

// Each level is joined to the one before, so a parent comes ahead of its child, the order in which
// the folders are made. An empty program_data gives an empty chain, which both functions below
// refuse.
std::vector<std::string> MachineFolderChain(const std::string& program_data) {
  std::vector<std::string> chain;
  if (program_data.empty()) return chain;
  std::string folder = program_data;
  for (const char* level : kMachineFolderLevels) {
    folder = base::JoinPath(folder, level);
    chain.push_back(folder);
  }
  return chain;
}

base::Error CheckAdminOnlyFolder(const std::string& folder, const FolderSecurity& security) {
  const std::string refused = "folder " + folder + " is not for administrators alone: ";
  // The owner comes first because an owner may rewrite the access list, whatever its entries say
  // now.
  if (security.owner == Principal::kOther) {
    return base::NewError(refused + "owned by " + PrincipalName(security.owner, security.owner_name));
  }
  if (!security.has_access_list) return base::NewError(refused + "it has no access list, so everyone may change it");
  for (const FolderSecurity::Entry& entry : security.entries) {
    if (!entry.allows || entry.principal != Principal::kOther) continue;
    // One bit of kChangingAccess is enough to refuse; an entry that lets others merely read
    // passes.
    if ((entry.mask & kChangingAccess) != 0) {
      return base::NewError(refused + PrincipalName(entry.principal, entry.name) + " may change it");
    }
  }
  return nullptr;
}

base::Error MakeAdminOnlyFolders(const std::vector<std::string>& chain) {
  if (chain.empty()) return base::NewError("no machine application data folder for the packages of an elevated run");
  for (const std::string& folder : chain) {
    if (base::Error err = MakeAdminOnlyFolder(folder)) return err;
  }
  return CheckAdminOnlyFolders(chain);
}

base::Error CheckAdminOnlyFolders(const std::vector<std::string>& chain) {
  if (chain.empty()) return base::NewError("no machine application data folder for the packages of an elevated run");
  for (const std::string& folder : chain) {
    FolderSecurityResult read = ReadFolderSecurity(folder);
    if (read.err) return read.err;
    if (base::Error err = CheckAdminOnlyFolder(folder, read.security)) return err;
  }
  return nullptr;
}

}  // namespace installer_utils
