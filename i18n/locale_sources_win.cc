// The user's language on Windows: the override variable, the preferred UI
// languages of MUI, and the user's or else the system's default locale.
#include <windows.h>

#include "base/utf.h"
#include "i18n/locale.h"

namespace i18n {
namespace {

constexpr ULONG kFirstLanguagesBufferUnits = 128;
// No real list comes near this; a larger demand is taken as a failed query.
constexpr ULONG kMostLanguagesBufferUnits = 1 << 20;

// Splits a list of NUL-terminated names that ends with an empty name.
std::vector<std::string> splitMultiString(const std::wstring& buffer) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start < buffer.size()) {
    std::size_t end = buffer.find(L'\0', start);
    if (end == std::wstring::npos) end = buffer.size();
    if (end == start) break;
    names.push_back(base::Narrow(std::wstring_view(buffer).substr(start, end - start)));
    start = end + 1;
  }
  return names;
}

class WindowsLocaleSources final : public LocaleSources {
 public:
  std::optional<std::string> Override() const override {
    const wchar_t* name = L"QUARIX_INSTALLER_LOCALE";
    DWORD units = GetEnvironmentVariableW(name, nullptr, 0);
    if (units == 0) return std::nullopt;  // unset (or set to empty, which the chain treats alike)
    std::wstring value(units, L'\0');
    DWORD written = GetEnvironmentVariableW(name, value.data(), units);
    if (written == 0 || written >= units) return std::nullopt;
    value.resize(written);
    return base::Narrow(value);
  }

  // The list is asked for again with the size Windows reports for as long as
  // the buffer is too small; the size only grows, so this ends.
  std::vector<std::string> PreferredUILanguages() const override {
    ULONG units = kFirstLanguagesBufferUnits;
    while (true) {
      std::wstring buffer(units, L'\0');
      ULONG count = 0;
      ULONG size = units;
      if (GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buffer.data(), &size)) {
        buffer.resize(std::min<ULONG>(size, units));
        return splitMultiString(buffer);
      }
      if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return {};
      units = size > units ? size : units * 2;
      if (units > kMostLanguagesBufferUnits) return {};
    }
  }

  std::string DefaultLocaleName() const override {
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    int units = GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH);
    if (units == 0) units = GetSystemDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH);
    if (units <= 1) return "";
    return base::Narrow(std::wstring_view(name, static_cast<std::size_t>(units - 1)));
  }
};

}  // namespace

const LocaleSources& platformLocaleSources() {
  static const WindowsLocaleSources sources;
  return sources;
}

}  // namespace i18n
