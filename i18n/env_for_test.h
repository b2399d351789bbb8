// Sets environment variables for the length of a test and puts the old
// values back afterwards.
#pragma once

#include <optional>
#include <string>

namespace i18n {

std::optional<std::string> getEnvForTest(const std::string& name);
void setEnvForTest(const std::string& name, const std::optional<std::string>& value);  // nullopt unsets

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value)
      : name_(std::move(name)), saved_(getEnvForTest(name_)) {
    setEnvForTest(name_, value);
  }
  ~ScopedEnv() { setEnvForTest(name_, saved_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

}  // namespace i18n
