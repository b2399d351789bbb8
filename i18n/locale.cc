/*
 * Reduces a locale name from the user or the platform to one entry of supportedLocales.
 * negotiateLocale cleans the name and tries it whole, and only then parses it as a language tag
 * and chooses by language. negotiateUILocale takes the first usable name from the sources and
 * passes it on, except that the override has to match an entry outright. UILocaleProvider keeps
 * one such result for all its callers.
 */
#include "i18n/locale.h"

#include <algorithm>

#include "i18n/bcp47.h"

namespace i18n {
namespace {

// Folds ASCII letters only, so the C locale has no influence and the bytes of UTF-8 sequences
// compare as they are.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

std::string dashesForUnderscores(std::string_view name) {
  std::string out(name);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// White space as Unicode defines it, in UTF-8: users paste names from
// documents, which bring no-break and ideographic spaces along.
constexpr std::string_view kSpaces[] = {
    " ",    "\t",   "\n",   "\v",   "\f",   "\r",   "\xc2\x85",   "\xc2\xa0",   "\xe1\x9a\x80",
    "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82", "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85",
    "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8",
    "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};

std::string_view trimSpace(std::string_view s) {
  // Passes repeat until one removes nothing, because spaces mix in any order: with a no-break
  // space before a plain one, the plain one is tested first and goes only in the second pass.
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    for (std::string_view space : kSpaces) {
      if (s.starts_with(space)) {
        s.remove_prefix(space.size());
        trimmed = true;
      }
      if (s.ends_with(space)) {
        s.remove_suffix(space.size());
        trimmed = true;
      }
    }
  }
  return s;
}

std::string localeForSpanish(const LanguageTag& tag) { return tag.region == "ES" ? "es-ES" : "es-LA"; }

std::string localeForChinese(const LanguageTag& tag) {
  // The region counts even against the script, so zh-Hans-HK gives zh-TW.
  if (tag.script == "Hant" || tag.region == "TW" || tag.region == "HK") return "zh-TW";
  return "zh-CN";
}

}  // namespace

const std::map<std::string, std::string>& languageDefaults() {
  static const std::map<std::string, std::string> defaults = {
      {"ko", "ko-KR"}, {"fr", "fr-FR"}, {"ja", "ja-JP"}, {"pt", "pt-BR"}, {"de", "de-DE"}, {"da", "da-DK"},
      {"fi", "fi-FI"}, {"nb", "nb-NO"}, {"nl", "nl-NL"}, {"sv", "sv-SE"}, {"en", "en-US"}, {"vi", "vi-VN"},
      {"th", "th-TH"}, {"id", "id-ID"}, {"he", "he-IL"}, {"ar", "ar-SA"}, {"it", "it-IT"}};
  return defaults;
}

std::optional<std::string> matchSupportedLocale(std::string_view name) {
  for (std::string_view locale : supportedLocales) {
    if (equalsIgnoringCase(name, locale)) return std::string(locale);
  }
  return std::nullopt;
}

std::string negotiateLocale(std::string_view name) {
  std::string text = dashesForUnderscores(trimSpace(name));
  // Has to come before the parse: through the language table "en-GB" would turn into en-US, and
  // "pseudo" has no entry there.
  if (std::optional<std::string> exact = matchSupportedLocale(text)) return *exact;

  ParsedTag parsed = parseLanguageTag(text);
  if (parsed.error) return std::string(kFallbackLocale);
  const LanguageTag& tag = parsed.tag;
  if (tag.language == "es") return localeForSpanish(tag);
  if (tag.language == "zh") return localeForChinese(tag);
  auto it = languageDefaults().find(tag.language);
  return it != languageDefaults().end() ? it->second : std::string(kFallbackLocale);
}

std::string negotiateUILocale(const LocaleSources& sources) {
  // The override names a supported locale exactly or is ignored; it is
  // deliberately not negotiated like the names the platform gives.
  if (std::optional<std::string> value = sources.Override(); value && !value->empty()) {
    // Not trimmed, so " en-US" matches nothing and the chain goes on.
    if (std::optional<std::string> exact = matchSupportedLocale(dashesForUnderscores(*value))) return *exact;
  }
  // Only the most preferred UI language counts, and its answer is final.
  std::vector<std::string> preferred = sources.PreferredUILanguages();
  if (!preferred.empty() && !preferred.front().empty()) return negotiateLocale(preferred.front());

  std::string fallback = sources.DefaultLocaleName();
  if (fallback.empty()) return std::string(kFallbackLocale);
  return negotiateLocale(fallback);
}

std::string negotiateUILocale() { return negotiateUILocale(platformLocaleSources()); }

const std::string& UILocaleProvider::Get() {
  // If negotiate_ throws, the flag stays unset and the next caller runs it again.
  std::call_once(once_, [this] {
    locale_ = negotiate_();
    // Stored after locale_ is written, so a thread that sees Computed() return true also sees the
    // finished string.
    computed_.store(true, std::memory_order_release);
  });
  return locale_;
}

}  // namespace i18n
