// The choice of the UI locale: the supported set, the mapping of a locale
// name onto it, the chain of places the name is read from, and the run-wide
// once-only provider.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace i18n {

// Every locale this program speaks; each names a message catalog.
inline constexpr std::array<std::string_view, 23> supportedLocales = {
    "en-US", "ko-KR", "ja-JP", "fr-FR", "de-DE", "es-ES", "es-LA", "pt-BR",
    "fi-FI", "da-DK", "nl-NL", "nb-NO", "sv-SE", "zh-CN", "zh-TW", "en-GB",
    "id-ID", "vi-VN", "th-TH", "he-IL", "ar-SA", "it-IT", "pseudo"};

inline constexpr std::string_view kFallbackLocale = "en-US";

// The locale chosen for a two-letter base language. Spanish and Chinese have
// rules of their own; "en-GB" and "pseudo" are reached only by exact name.
const std::map<std::string, std::string>& languageDefaults();

// The entry of supportedLocales equal to `name` without regard to letter
// case, as the list writes it.
std::optional<std::string> matchSupportedLocale(std::string_view name);

// Maps a locale or language name as Windows or the user writes it onto the
// supported set; "en-US" when nothing fits.
std::string negotiateLocale(std::string_view name);

// Where the platform keeps the user's language choice, asked lazily and in
// the order of the chain so later sources are read only when needed.
class LocaleSources {
 public:
  virtual ~LocaleSources() = default;
  // The QUARIX_INSTALLER_LOCALE value; nullopt when unset.
  virtual std::optional<std::string> Override() const = 0;
  // The user's preferred UI languages, most preferred first; empty when the
  // platform has none to give.
  virtual std::vector<std::string> PreferredUILanguages() const = 0;
  // The user's (or else the system's) default locale name; empty when unknown.
  virtual std::string DefaultLocaleName() const = 0;
};

// The sources of the platform this program was built for.
const LocaleSources& platformLocaleSources();

// Runs the source chain: override, first preferred UI language, default
// locale, "en-US".
std::string negotiateUILocale(const LocaleSources& sources);
std::string negotiateUILocale();

// Holds a negotiation and runs it at most once; racing first callers wait for
// the one result.
class UILocaleProvider {
 public:
  explicit UILocaleProvider(std::function<std::string()> negotiate) : negotiate_(std::move(negotiate)) {}
  UILocaleProvider(const UILocaleProvider&) = delete;
  UILocaleProvider& operator=(const UILocaleProvider&) = delete;

  const std::string& Get();
  bool Computed() const { return computed_.load(std::memory_order_acquire); }

 private:
  std::function<std::string()> negotiate_;
  std::once_flag once_;
  std::atomic<bool> computed_{false};
  std::string locale_;
};

}  // namespace i18n
