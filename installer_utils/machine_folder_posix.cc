#include "installer_utils/machine_folder.h"

namespace installer_utils {

std::string MachineDataBase() { return ""; }

base::Error MakeAdminOnlyFolder(const std::string& folder) {
  return base::NewError("mkdir " + folder + ": folders for administrators alone are made on Windows only");
}

FolderSecurityResult ReadFolderSecurity(const std::string& folder) {
  return {{}, base::NewError("folder " + folder + ": access lists are read on Windows only")};
}

}  // namespace installer_utils
