// One open registry key of the 64-bit view (the view that administrators'
// tools write on x64 and ARM64) and the values the program reads and writes
// in it. Names and texts are UTF-8.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "windows_utils/scoped_handle_win.h"

namespace windows_utils {

class RegistryKey {
 public:
  // `path` under `root` with `access` (KEY_WOW64_64KEY is added); a key that
  // is not valid() when it does not exist or cannot be opened.
  static RegistryKey Open(HKEY root, std::string_view path, REGSAM access);
  // The same, creating the key and its missing parents.
  static RegistryKey Create(HKEY root, std::string_view path, REGSAM access);
  // Deletes `path` under `root`, which must have no subkeys.
  static LSTATUS Delete(HKEY root, std::string_view path);

  bool valid() const { return key_.valid(); }
  HKEY get() const { return key_.get(); }

  // What the key holds under `name`: the status of asking
  // (ERROR_FILE_NOT_FOUND when there is no such value; ERROR_SUCCESS or
  // ERROR_MORE_DATA when there is), its type and its size in bytes.
  struct ValueInfo {
    LSTATUS status = ERROR_FILE_NOT_FOUND;
    DWORD type = REG_NONE;
    DWORD bytes = 0;
  };
  ValueInfo Describe(std::string_view name) const;

  // A value of `type`: REG_SZ, or REG_EXPAND_SZ as written (its %names%
  // not expanded), up to its first NUL. Nothing when the value is missing,
  // of another type or cannot be read.
  std::optional<std::string> ReadString(std::string_view name, DWORD type = REG_SZ) const;
  // A REG_DWORD value; nothing when it is missing, of another type or
  // cannot be read.
  std::optional<DWORD> ReadDword(std::string_view name) const;

  bool WriteString(std::string_view name, std::string_view value) const;
  bool WriteDword(std::string_view name, DWORD value) const;

 private:
  explicit RegistryKey(ScopedKey key) : key_(std::move(key)) {}

  ScopedKey key_;
};

// "REG_SZ", "REG_DWORD", ...; "registry type N" for a type without a name.
std::string RegistryTypeName(DWORD type);

}  // namespace windows_utils
