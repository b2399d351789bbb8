#include "installer_utils/install_context.h"

namespace installer_utils {

// No Windows Installer here: the package is started as it always was.
PackageContext ReadPackageContext(const std::string&) {
  return {InstallContext::kUnknown, "", base::NewError("no Windows Installer on this system")};
}

}  // namespace installer_utils
