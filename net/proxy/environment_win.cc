// The environment is read as UTF-16, like every other text the program takes
// from Windows: the narrow C runtime copy is in the process code page, which
// cannot hold every user name or password of a proxy setting.
#include <windows.h>

#include <string>

#include "base/utf.h"
#include "net/proxy/environment.h"

namespace net {

EnvLookup ProcessEnvironment() {
  return [](const std::string& name) -> std::optional<std::string> {
    std::wstring wide_name = base::Widen(name);
    std::wstring value(64, L'\0');
    while (true) {
      SetLastError(ERROR_SUCCESS);
      DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
      if (length == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
      }
      if (length < value.size()) {
        value.resize(length);
        return base::Narrow(value);
      }
      value.resize(length);  // the size needed, terminator included
    }
  };
}

}  // namespace net
