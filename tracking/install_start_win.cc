/*
 * Keeps the install-start record in the current user's registry, one string value per field. Both
 * directions go through the text form: Load gathers the values into lines for ParseInstallStart,
 * and Save cuts the output of FormatInstallStart into values, so the text form's rules hold here
 * too.
 */
#include <windows.h>

#include <string>

#include "base/utf.h"
#include "tracking/install_start.h"

namespace tracking {
namespace {

// Save pairs these names with the lines of FormatInstallStart by position, so both must keep the
// same order.
constexpr const wchar_t* kNames[] = {L"Version", L"Package", L"Digest", L"Started", L"Starts", L"From"};

class Key {
 public:
  Key() = default;
  ~Key() {
    if (key_) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

// The first call asks for the size in bytes, the second fetches the text. A missing value reads as
// L"", which ParseInstallStart refuses for Version, Started and Starts but accepts for the other
// fields.
std::wstring ReadString(HKEY key, const wchar_t* name) {
  DWORD bytes = 0;
  if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS) return L"";
  std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) != ERROR_SUCCESS) return L"";
  value.resize(wcsnlen(value.c_str(), value.size()));
  return value;
}

// One REG_SZ value per field under HKEY_CURRENT_USER, the user's own hive:
// easy to read and to delete with reg.exe.
class RegistryStore final : public InstallStartStore {
 public:
  std::optional<InstallStart> Load() override {
    Key key;
    // Load and Save both name the 64-bit view, so that 32-bit and 64-bit builds use the same key.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, base::Widen(kInstallStartKey).c_str(), 0,
                      KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.out()) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    std::string text;
    for (const wchar_t* name : kNames) {
      text += base::Narrow(name) + "=" + base::Narrow(ReadString(key.get(), name)) + "\n";
    }
    return ParseInstallStart(text);
  }

  void Save(const InstallStart& start) override {
    Key key;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, base::Widen(kInstallStartKey).c_str(), 0, nullptr, 0,
                        KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, key.out(), nullptr) != ERROR_SUCCESS) {
      return;
    }
    // The same fields as the text form, each line's value under its name.
    const std::string text = FormatInstallStart(start);
    std::size_t at = 0;
    for (const wchar_t* name : kNames) {
      const std::size_t equals = text.find('=', at), end = text.find('\n', at);
      const std::wstring value = base::Widen(text.substr(equals + 1, end - equals - 1));
      // The size of a REG_SZ value is in bytes and includes the closing NUL: "27.4.0" has 6
      // characters and is stored as 14 bytes.
      RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
      at = end + 1;
    }
  }
};

}  // namespace

std::unique_ptr<InstallStartStore> UserInstallStartStore(const std::string&) {
  return std::make_unique<RegistryStore>();
}

}  // namespace tracking
