/*
 * Checks the negotiation with plain values in place of the platform. Names go straight to
 * negotiateLocale and are compared with the expected locale, while the source chain runs over
 * FixedSources, which also records whether the default locale was asked for. The provider is raced
 * by several threads to show that it negotiates once. The environment is not read, so the results
 * do not depend on the machine's language.
 */
#include "i18n/locale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <string>
#include <thread>
#include <vector>

namespace i18n {
namespace {

struct NegotiationCase {
  std::string name;
  std::string locale;
};

// Some rows pin down the parser as well: "iw-IL" and "deu-CH" succeed only if it turns the
// language into the table's "he" and "de", and "fr-JJ" falls back although French is supported.
// The zero-width space before "de-DE" is not in kSpaces, so it stays and spoils the name.
TEST(NegotiateLocaleTest, MapsNamesOntoSupportedLocales) {
  const NegotiationCase cases[] = {
      {"en_GB", "en-GB"},      {"EN-us", "en-US"},       {"en-AU", "en-US"},     {"fr-CA", "fr-FR"},
      {"pt-PT", "pt-BR"},      {"de-AT", "de-DE"},       {"es-MX", "es-LA"},     {"es-419", "es-LA"},
      {"zh-HK", "zh-TW"},      {"zh-Hant", "zh-TW"},     {"zh-Hans-HK", "zh-TW"}, {"zh-SG", "zh-CN"},
      {"zh-MO", "zh-CN"},      {"zh", "zh-CN"},          {"iw-IL", "he-IL"},     {"in-ID", "id-ID"},
      {"no-NO", "en-US"},      {"ru-RU", "en-US"},       {" sv-SE", "sv-SE"},    {"sv-SE\t\n", "sv-SE"},
      {"de-DE.UTF-8", "en-US"}, {"de_DE.1252", "en-US"}, {"es", "es-LA"},        {"es-ES", "es-ES"},
      {"ES-es", "es-ES"},      {"eS_Es", "es-ES"},       {"zh-Hans-TW", "zh-TW"}, {"zh-Hant-CN", "zh-TW"},
      {"PSEUDO", "pseudo"},    {"pseudo-x-y", "en-US"},  {"nb", "nb-NO"},        {"nn-NO", "en-US"},
      {"eng", "en-US"},        {"deu-CH", "de-DE"},      {"ja", "ja-JP"},        {"ko-KP", "ko-KR"},
      {"ar-EG", "ar-SA"},      {"he", "he-IL"},          {"it-CH", "it-IT"},     {"th-TH", "th-TH"},
      {"vi", "vi-VN"},         {"nl-BE", "nl-NL"},       {"da", "da-DK"},        {"fi", "fi-FI"},
      {"zh-yue-HK", "en-US"},  {"cmn-Hans-CN", "en-US"}, {"und", "en-US"},       {"x-private", "en-US"},
      {"i-default", "en-US"},  {"", "en-US"},            {"   ", "en-US"},        {"de-DE-u-co-phonebk", "de-DE"},
      {"\xc2\xa0" "de-AT\xe3\x80\x80", "de-DE"}, {"\xe2\x80\x8b" "de-DE", "en-US"},
      {"en-GB-oed", "en-US"},  {"es-ES-x-foo", "es-ES"}, {"fr-JJ", "en-US"},
  };
  for (const NegotiationCase& c : cases) {
    EXPECT_EQ(negotiateLocale(c.name), c.locale) << '"' << c.name << '"';
  }
}

TEST(NegotiateLocaleTest, EverySupportedLocaleMatchesItselfInAnyCase) {
  for (std::string_view locale : supportedLocales) {
    std::string upper(locale);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; });
    // For "EN-GB" and "PSEUDO" this holds only because the exact match comes before the language
    // table.
    EXPECT_EQ(negotiateLocale(upper), locale);
    EXPECT_EQ(matchSupportedLocale(upper), std::string(locale));
  }
}

TEST(NegotiateLocaleTest, LanguageDefaultsPointIntoTheSupportedSet) {
  // The 23 supported locales less es-ES, es-LA, zh-CN, zh-TW, en-GB and pseudo, which the table
  // leaves out.
  EXPECT_EQ(languageDefaults().size(), 17u);
  for (const auto& [language, locale] : languageDefaults()) {
    EXPECT_EQ(language.size(), 2u);
    EXPECT_NE(std::find(supportedLocales.begin(), supportedLocales.end(), locale), supportedLocales.end()) << locale;
    // Also shows that the parser leaves each key unchanged; a key it rewrote to another code would
    // never be found.
    EXPECT_EQ(negotiateLocale(language), locale) << language;
  }
}

TEST(NegotiateLocaleTest, HostileNamesGiveTheFallbackWithoutCrashing) {
  std::string manySubtags = "en";
  for (int i = 0; i < 5000; ++i) manySubtags += "-u-co";
  std::string manyPrivate = "en-x";
  for (int i = 0; i < 20000; ++i) manyPrivate += "-abc";
  std::string manyVariants = "sl";
  for (int i = 0; i < 5000; ++i) manyVariants += "-rozaj";
  std::string manyDashes(100000, '-');
  std::string controls;
  for (int c = 0; c < 32; ++c) controls += static_cast<char>(c);
  // The explicit length 5 keeps the NUL and the "DE" behind it; as a plain literal the name would
  // end at "de" and give de-DE. The name padded with a million spaces and tabs is trimmed down to
  // "x", one character at each end per pass.
  const std::string cases[] = {
      std::string(1 << 20, 'a'),
      std::string(1 << 20, ' ') + "x" + std::string(1 << 20, '\t'),
      "en-" + std::string(1 << 20, 'a'),
      manySubtags,
      manyVariants,
      manyDashes,
      controls,
      "en\x01US",
      std::string("de\0DE", 5),
      "\xff\xfe\xfd",
      "de-\xc3\x28",
      "%s%n%x",
  };
  for (const std::string& name : cases) {
    // Cuts the name in the failure message, since some are a megabyte long.
    EXPECT_EQ(negotiateLocale(name), "en-US") << name.substr(0, 40);
  }
  // A long but well-formed private-use part does not stop the language from counting.
  EXPECT_EQ(negotiateLocale(manyPrivate), "en-US");
  // The line above cannot tell a parsed "en" from the fallback, as both give en-US. With "fr" in
  // place of "en", fr-FR appears only if the whole long tag parses.
  EXPECT_EQ(negotiateLocale("fr" + manyPrivate.substr(2)), "fr-FR");
}

// Platform answers given as plain values; records which ones the chain asked for.
class FixedSources final : public LocaleSources {
 public:
  std::optional<std::string> override;
  std::vector<std::string> preferred;
  std::string defaultLocale;
  // Mutable because DefaultLocaleName is const in the interface yet has to record the call.
  mutable bool askedForDefault = false;

  std::optional<std::string> Override() const override { return override; }
  std::vector<std::string> PreferredUILanguages() const override { return preferred; }
  std::string DefaultLocaleName() const override {
    askedForDefault = true;
    return defaultLocale;
  }
};

struct ChainCase {
  std::string what;
  std::optional<std::string> override;
  std::vector<std::string> preferred;
  std::string defaultLocale;
  std::string locale;
  // True when neither the override nor the first UI language settles the answer; it checks that
  // the chain reads the default locale only when needed.
  bool asksForDefault;
};

// In "override is not negotiated", "de-AT" matches no entry and the other sources are empty, so
// the result is en-US and not de-DE. In "empty first UI language" the chain moves on to the
// default locale and never looks at the second entry, "fr-FR".
TEST(NegotiateUILocaleTest, RunsTheSourcesInOrder) {
  const ChainCase cases[] = {
      {"override with underscore", "en_gb", {"de-DE"}, "fr-FR", "en-GB", false},
      {"override in upper case", "PSEUDO", {"de-DE"}, "", "pseudo", false},
      {"bare language override ignored", "de", {"fr-FR"}, "", "fr-FR", false},
      {"override with a leading space ignored", " en-US", {"ja-JP"}, "", "ja-JP", false},
      {"empty override ignored", "", {"ja-JP"}, "", "ja-JP", false},
      {"override is not negotiated", "de-AT", {}, "", "en-US", true},
      {"only the first UI language counts", std::nullopt, {"en-AU", "en-GB"}, "", "en-US", false},
      {"an unsupported UI language is final", std::nullopt, {"ru-RU"}, "de-DE", "en-US", false},
      {"UI language with region", std::nullopt, {"pt-PT"}, "", "pt-BR", false},
      {"default locale when no UI language", std::nullopt, {}, "de-AT", "de-DE", true},
      {"empty first UI language", std::nullopt, {"", "fr-FR"}, "it-IT", "it-IT", true},
      {"every source fails", std::nullopt, {}, "", "en-US", true},
      {"default locale that does not parse", std::nullopt, {}, "de_DE.1252", "en-US", true},
  };
  for (const ChainCase& c : cases) {
    // Made anew for each case so that askedForDefault starts out false.
    FixedSources sources;
    sources.override = c.override;
    sources.preferred = c.preferred;
    sources.defaultLocale = c.defaultLocale;
    EXPECT_EQ(negotiateUILocale(sources), c.locale) << c.what;
    EXPECT_EQ(sources.askedForDefault, c.asksForDefault) << c.what;
  }
}

TEST(UILocaleProviderTest, RacingFirstCallersShareOneNegotiation) {
  std::atomic<int> runs{0};
  std::atomic<int> waiting{0};
  constexpr int kCallers = 8;
  UILocaleProvider provider([&] {
    ++runs;
    // Hold the first computation until every caller has arrived, so the
    // others really do wait on it rather than finding it done.
    while (waiting.load() < kCallers - 1) std::this_thread::yield();
    // Gives callers that have counted themselves time to get from there into Get.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return std::string("fi-FI");
  });
  // Constructing the provider only stores the function.
  EXPECT_FALSE(provider.Computed());
  // Sized before the threads start, so each one writes its own element without a lock and nothing
  // is reallocated.
  std::vector<std::string> results(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    callers.emplace_back([&, i] {
      // Has to come before Get: the negotiation waits for this count, and no Get returns until the
      // negotiation ends, so counting afterwards would hang the test.
      ++waiting;
      results[i] = provider.Get();
    });
  }
  // The results may be read only after the joins, which make the threads' writes visible here.
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_TRUE(provider.Computed());
  for (const std::string& r : results) EXPECT_EQ(r, "fi-FI");
  EXPECT_EQ(provider.Get(), "fi-FI");
  EXPECT_EQ(runs.load(), 1);
}

}  // namespace
}  // namespace i18n
