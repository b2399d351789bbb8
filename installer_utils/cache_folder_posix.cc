#include <stdlib.h>

#include <string>

#include "base/path.h"
#include "installer_utils/cache_folder.h"
#include "installer_utils/file_ops.h"

namespace installer_utils {
namespace {

std::string EnvOrEmpty(const char* name) {
  const char* value = getenv(name);
  return value ? value : "";
}

// A relative base would put the cache under whatever the working directory
// happens to be; such a value is treated as unset.
std::string AbsoluteEnvOrEmpty(const char* name) {
  std::string value = EnvOrEmpty(name);
  return !value.empty() && value[0] == '/' ? value : "";
}

}  // namespace

// The user's cache folder (XDG_CACHE_HOME, else ~/.cache); without either,
// the LOCALAPPDATA variable as on Windows. Only absolute values count, so
// the result is either absolute or empty.
std::string localAppDataBase() {
  std::string xdg = AbsoluteEnvOrEmpty("XDG_CACHE_HOME");
  if (!xdg.empty()) return xdg;
  std::string home = AbsoluteEnvOrEmpty("HOME");
  if (!home.empty()) return base::JoinPath(home, ".cache");
  return AbsoluteEnvOrEmpty("LOCALAPPDATA");
}

}  // namespace installer_utils
