/*
 * Reads and writes environment variables through the wide Win32 calls, converting names and values
 * with base::Widen and base::Narrow.
 */
#include <windows.h>

#include "base/utf.h"
#include "i18n/env_for_test.h"

namespace i18n {

std::optional<std::string> getEnvForTest(const std::string& name) {
  std::wstring wideName = base::Widen(name);
  DWORD units = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (units == 0) return std::nullopt;
  std::wstring value(units, L'\0');
  DWORD written = GetEnvironmentVariableW(wideName.c_str(), value.data(), units);
  // The sizing call counts the terminating null and the second call does not, so this resize drops
  // it.
  value.resize(written);
  return base::Narrow(value);
}

void setEnvForTest(const std::string& name, const std::optional<std::string>& value) {
  std::wstring wideName = base::Widen(name);
  SetEnvironmentVariableW(wideName.c_str(), value ? base::Widen(*value).c_str() : nullptr);
}

}  // namespace i18n
