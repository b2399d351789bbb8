// The user's language on POSIX systems, read from the locale environment:
// LANGUAGE's first entry stands for the preferred UI language, and the first
// of LC_ALL, LC_MESSAGES and LANG for the default locale.
#include <cstdlib>

#include "i18n/locale.h"

namespace i18n {
namespace {

std::optional<std::string> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// "de_AT.UTF-8@euro" names the locale de_AT; "C" and "POSIX" name no language.
std::string localeNameOf(std::string_view value) {
  std::string_view name = value.substr(0, value.find_first_of(".@"));
  if (name == "C" || name == "POSIX") return "";
  return std::string(name);
}

class PosixLocaleSources final : public LocaleSources {
 public:
  std::optional<std::string> Override() const override { return environmentValue("QUARIX_INSTALLER_LOCALE"); }

  std::vector<std::string> PreferredUILanguages() const override {
    std::string list = environmentValue("LANGUAGE").value_or("");
    std::string first = localeNameOf(std::string_view(list).substr(0, list.find(':')));
    if (first.empty()) return {};
    return {first};
  }

  std::string DefaultLocaleName() const override {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      std::string name = localeNameOf(environmentValue(variable).value_or(""));
      if (!name.empty()) return name;
    }
    return "";
  }
};

}  // namespace

const LocaleSources& platformLocaleSources() {
  static const PosixLocaleSources sources;
  return sources;
}

}  // namespace i18n
