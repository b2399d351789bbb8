/*
 * Opens, creates and deletes registry keys and reads and writes their values through the
 * wide-character Win32 calls, turning UTF-8 into UTF-16 on the way in and back on the way out.
 * Open and Create hand their handle to the RegistryKey they return, which closes it when it is
 * destroyed. A failure there shows only as a key that is not valid(), so the value methods test
 * that before they touch the registry.
 */
#include "windows_utils/registry_key_win.h"

#include "base/utf.h"

namespace windows_utils {

RegistryKey RegistryKey::Open(HKEY root, std::string_view path, REGSAM access) {
  ScopedKey key;
  if (RegOpenKeyExW(root, base::Widen(path).c_str(), 0, access | KEY_WOW64_64KEY, key.receive()) != ERROR_SUCCESS) {
    // release() and not reset(): a non-null leftover would count as valid, and ScopedKey would
    // pass it to RegCloseKey.
    key.release();  // nothing was opened; the out value may hold anything
  }
  return RegistryKey(std::move(key));
}

RegistryKey RegistryKey::Create(HKEY root, std::string_view path, REGSAM access) {
  ScopedKey key;
  // An existing key is opened with its values intact. The last argument is null, so the caller
  // can't tell a new key from an old one.
  if (RegCreateKeyExW(root, base::Widen(path).c_str(), 0, nullptr, 0, access | KEY_WOW64_64KEY, nullptr,
                      key.receive(), nullptr) != ERROR_SUCCESS) {
    key.release();
  }
  return RegistryKey(std::move(key));
}

LSTATUS RegistryKey::Delete(HKEY root, std::string_view path) {
  return RegDeleteKeyExW(root, base::Widen(path).c_str(), KEY_WOW64_64KEY, 0);
}

RegistryKey::ValueInfo RegistryKey::Describe(std::string_view name) const {
  ValueInfo info;
  // The defaults make a key that was never opened look the same as a missing value:
  // ERROR_FILE_NOT_FOUND, REG_NONE, 0 bytes.
  if (!valid()) return info;
  // With no data buffer the call reports only type and size. RRF_NOEXPAND keeps a REG_EXPAND_SZ
  // value reported as that type.
  info.status = RegGetValueW(get(), nullptr, base::Widen(name).c_str(), RRF_RT_ANY | RRF_NOEXPAND, &info.type,
                             nullptr, &info.bytes);
  // A failed call may leave anything in the out values.
  if (info.status != ERROR_SUCCESS) info = ValueInfo{info.status, REG_NONE, 0};
  return info;
}

std::optional<std::string> RegistryKey::ReadString(std::string_view name, DWORD type) const {
  // Other types must stop here, since the choice of flags below takes everything but REG_SZ for
  // REG_EXPAND_SZ.
  if (!valid() || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
  const std::wstring wide_name = base::Widen(name);
  // Without RRF_NOEXPAND a REG_EXPAND_SZ value would be expanded and then
  // pass for REG_SZ: each type is read only as itself.
  const DWORD flags = (type == REG_SZ ? RRF_RT_REG_SZ : RRF_RT_REG_EXPAND_SZ) | RRF_NOEXPAND;
  DWORD bytes = 0;
  // The first call only measures; the second fills the buffer. A value that outgrows the buffer in
  // between makes the second call fail, and the result is nothing rather than a cut text.
  if (RegGetValueW(get(), nullptr, wide_name.c_str(), flags, nullptr, nullptr, &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The extra unit also covers an odd byte count, which the division rounds down. Seven characters
  // and their NUL are 16 bytes, so the buffer gets 16 / 2 + 1 = 9 units.
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  // On input this is the buffer's capacity in bytes, 18 for those 9 units.
  bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (RegGetValueW(get(), nullptr, wide_name.c_str(), flags, nullptr, text.data(), &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // Drops the terminator and the spare zeros, 9 units back to 7 in the example. An empty value
  // becomes an empty string, which differs from nothing.
  text.resize(wcsnlen(text.c_str(), text.size()));
  return base::Narrow(text);
}

std::optional<DWORD> RegistryKey::ReadDword(std::string_view name) const {
  if (!valid()) return std::nullopt;
  DWORD value = 0;
  DWORD bytes = sizeof value;
  // The type flag makes the call fail for a value of another type, even one of four bytes.
  if (RegGetValueW(get(), nullptr, base::Widen(name).c_str(), RRF_RT_REG_DWORD, nullptr, &value, &bytes) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  return value;
}

bool RegistryKey::WriteString(std::string_view name, std::string_view value) const {
  if (!valid()) return false;
  const std::wstring wide = base::Widen(value);
  // The size is in bytes and counts the terminating NUL, so an empty text is stored as 2 bytes.
  // The key must have been opened with KEY_SET_VALUE.
  return RegSetValueExW(get(), base::Widen(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                        static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

bool RegistryKey::WriteDword(std::string_view name, DWORD value) const {
  if (!valid()) return false;
  return RegSetValueExW(get(), base::Widen(name).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                        sizeof value) == ERROR_SUCCESS;
}

std::string RegistryTypeName(DWORD type) {
  switch (type) {
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    case REG_QWORD: return "REG_QWORD";
    case REG_NONE: return "REG_NONE";
    // Types not listed keep their number: REG_DWORD_BIG_ENDIAN gives "registry type 5".
    default: return "registry type " + std::to_string(type);
  }
}

}  // namespace windows_utils
