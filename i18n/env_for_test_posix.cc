/*
 * Reads and writes the process environment through the POSIX calls, keeping an unset variable
 * (nullopt) apart from one set to empty text.
 */
#include <cstdlib>

#include "i18n/env_for_test.h"

namespace i18n {

std::optional<std::string> getEnvForTest(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void setEnvForTest(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}

}  // namespace i18n
