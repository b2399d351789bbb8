// The mapping of a locale name onto the supported set, and the chain of
// locale sources, on arbitrary text. Invariants: the answer is always one of
// the supported locales; a supported locale maps onto itself; neither letter
// case nor surrounding blanks change the answer.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "i18n/locale.h"

namespace {

bool IsSupported(std::string_view locale) {
  return std::find(i18n::supportedLocales.begin(), i18n::supportedLocales.end(), locale) !=
         i18n::supportedLocales.end();
}

// Sources whose answers come from the input: override, preferred UI
// languages, default locale name, one per line.
class InputSources final : public i18n::LocaleSources {
 public:
  explicit InputSources(std::vector<std::string> lines) : lines_(std::move(lines)) {}
  std::optional<std::string> Override() const override {
    if (lines_[0] == "<unset>") return std::nullopt;
    return lines_[0];
  }
  std::vector<std::string> PreferredUILanguages() const override {
    return fuzz::Split(lines_[1], ';');
  }
  std::string DefaultLocaleName() const override { return lines_[2]; }

 private:
  std::vector<std::string> lines_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view name = fuzz::AsText(data, size);
  std::string locale = i18n::negotiateLocale(name);
  fuzz::Check(IsSupported(locale), "the answer is a supported locale", name);
  fuzz::Check(i18n::negotiateLocale(locale) == locale, "a supported locale maps onto itself", name);
  if (std::optional<std::string> exact = i18n::matchSupportedLocale(name)) {
    fuzz::Check(IsSupported(*exact), "an exact match is a supported locale", name);
    fuzz::Check(*exact == locale, "an exact match is the answer", name);
  }
  fuzz::Check(i18n::negotiateLocale(fuzz::AsciiUpper(name)) == locale, "letter case does not change the answer",
              name);
  std::string padded = " \t" + std::string(name) + "\xc2\xa0\n";
  fuzz::Check(i18n::negotiateLocale(padded) == locale, "surrounding blanks do not change the answer", name);

  InputSources sources(fuzz::Split(name, '\n', 3));
  fuzz::Check(IsSupported(i18n::negotiateUILocale(sources)), "the source chain gives a supported locale", name);
  return 0;
}
