#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "base/utf.h"
#include "installer_utils/cache_folder.h"

namespace installer_utils {
namespace {

std::string KnownLocalAppData(bool* ok) {
  PWSTR path = nullptr;
  HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &path);
  std::string folder;
  *ok = SUCCEEDED(result) && path != nullptr;
  if (*ok) folder = base::Narrow(path);
  // The shell allocates the text even on some failures; freeing null is fine.
  CoTaskMemFree(path);
  return folder;
}

std::string EnvOrEmpty(const wchar_t* name) {
  DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return "";
  std::wstring value(size, L'\0');
  DWORD length = GetEnvironmentVariableW(name, value.data(), size);
  if (length == 0 || length >= size) return "";
  value.resize(length);
  return base::Narrow(value);
}

}  // namespace

// The shell's Local AppData folder; when the shell cannot say, the
// LOCALAPPDATA variable, which may be empty.
std::string localAppDataBase() {
  bool ok = false;
  std::string known = KnownLocalAppData(&ok);
  if (ok) return known;
  return EnvOrEmpty(L"LOCALAPPDATA");
}

}  // namespace installer_utils
