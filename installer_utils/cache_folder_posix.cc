#include <stdlib.h>

#include <string>

#include "installer_utils/cache_folder.h"
#include "installer_utils/file_ops.h"

namespace installer_utils {
namespace {

std::string EnvOrEmpty(const char* name) {
  const char* value = getenv(name);
  return value ? value : "";
}

}  // namespace

// The user's cache folder (XDG_CACHE_HOME, else ~/.cache); without either,
// the LOCALAPPDATA variable as on Windows, which may be empty too.
std::string localAppDataBase() {
  std::string xdg = EnvOrEmpty("XDG_CACHE_HOME");
  if (!xdg.empty()) return xdg;
  std::string home = EnvOrEmpty("HOME");
  if (!home.empty()) return JoinPath(home, ".cache");
  return EnvOrEmpty("LOCALAPPDATA");
}

}  // namespace installer_utils
