#include "i18n/bcp47.h"

#include <gtest/gtest.h>

#include <string>

namespace i18n {
namespace {

struct CanonicalCase {
  std::string input;
  std::string canonical;
};

TEST(Bcp47Test, ParsesAndCanonicalisesValidTags) {
  const CanonicalCase cases[] = {
      {"en", "en"},
      {"EN-us", "en-US"},
      {"zh-hant-tw", "zh-Hant-TW"},
      {"es-419", "es-419"},
      {"sr-Latn-RS", "sr-Latn-RS"},
      // Deprecated subtags take their preferred values.
      {"iw-IL", "he-IL"},
      {"in-ID", "id-ID"},
      {"ji", "yi"},
      {"mo", "ro"},
      {"my-BU", "my-MM"},
      {"de-DD", "de-DE"},
      {"fr-FX", "fr-FR"},
      {"ja-Latn-hepburn-heploc", "ja-Latn-hepburn-alalc97"},
      // Three-letter codes of languages with a two-letter code, terminological and bibliographic.
      {"eng-GB", "en-GB"},
      {"deu-AT", "de-AT"},
      {"ger", "de"},
      {"heb", "he"},
      {"zho-Hant", "zh-Hant"},
      // No macrolanguage mapping, no script suppression.
      {"no-NO", "no-NO"},
      {"cmn", "cmn"},
      {"en-Latn-US", "en-Latn-US"},
      // Extended language subtags become the language they stand for.
      {"zh-yue-HK", "yue-HK"},
      {"ar-aao", "aao"},
      // Grandfathered and redundant tags.
      {"i-klingon", "tlh"},
      {"art-lojban", "jbo"},
      {"en-GB-oed", "en-GB-oxendict"},
      {"no-bok", "nb"},
      {"i-default", "i-default"},
      {"zh-cmn-Hans-CN", "cmn-Hans-CN"},
      {"sgn-BR", "bzs"},
      // Private-use ranges, extensions (sorted by singleton) and private use.
      {"qaa-QM", "qaa-QM"},
      {"en-QQ", "en-QQ"},
      {"en-XA", "en-XA"},
      {"de-DE-u-co-phonebk-t-en", "de-DE-t-en-u-co-phonebk"},
      {"en-x-Custom-1", "en-x-custom-1"},
      {"x-whatever", "x-whatever"},
      {"sl-rozaj-biske-1994", "sl-rozaj-biske-1994"},
  };
  for (const CanonicalCase& c : cases) {
    ParsedTag parsed = parseLanguageTag(c.input);
    EXPECT_EQ(parsed.error, nullptr) << c.input << ": " << base::ErrorText(parsed.error);
    EXPECT_EQ(parsed.tag.String(), c.canonical) << c.input;
  }
}

TEST(Bcp47Test, SplitsLanguageScriptAndRegion) {
  ParsedTag parsed = parseLanguageTag("zh-Hans-HK");
  ASSERT_EQ(parsed.error, nullptr);
  EXPECT_EQ(parsed.tag.language, "zh");
  EXPECT_EQ(parsed.tag.script, "Hans");
  EXPECT_EQ(parsed.tag.region, "HK");

  parsed = parseLanguageTag("es");
  ASSERT_EQ(parsed.error, nullptr);
  EXPECT_EQ(parsed.tag.script, "") << "nothing is inferred";
  EXPECT_EQ(parsed.tag.region, "");
}

struct ErrorCase {
  std::string input;
  bool malformed;  // else: a well-formed subtag the registry rejects
};

TEST(Bcp47Test, ReportsMalformedAndUnknownSubtags) {
  const ErrorCase cases[] = {
      {"", true},
      {"en_US", true},
      {"en-US.UTF-8", true},
      {"en--US", true},
      {"-en", true},
      {"en-", true},
      {" en", true},
      {"e", true},
      {"1234", true},
      {"en-US-toolongsubtag", true},
      {"en-a", true},              // extension without subtags
      {"en-x", true},              // private use without subtags
      {"en-US-Latn", true},        // script after region
      {"en-u-co-x", true},
      {"qq", false},               // unassigned language
      {"abcd", false},             // four-letter languages are reserved
      {"abcdefgh", false},
      {"en-Abcd", false},
      {"en-JJ", false},
      {"en-840", false},           // country codes are written with two letters
      {"en-fooba", false},
      {"de-1901-1901", false},     // repeated variant
      {"en-a-bcd", false},         // unregistered extension
      {"en-u-co-u-nu", false},     // repeated extension
      {"en-yue", false},           // extended language under the wrong prefix
      {"zh-yue-cmn", false},       // a second extended language
  };
  for (const ErrorCase& c : cases) {
    ParsedTag parsed = parseLanguageTag(c.input);
    ASSERT_NE(parsed.error, nullptr) << '"' << c.input << "\" parsed as " << parsed.tag.String();
    EXPECT_EQ(base::Is(parsed.error, errMalformedTag()), c.malformed)
        << c.input << ": " << base::ErrorText(parsed.error);
    EXPECT_EQ(base::Is(parsed.error, errInvalidSubtag()), !c.malformed)
        << c.input << ": " << base::ErrorText(parsed.error);
  }
}

TEST(Bcp47Test, KeepsWhatWasReadBeforeAnError) {
  ParsedTag parsed = parseLanguageTag("de-AT-qqqqqqq");
  ASSERT_NE(parsed.error, nullptr);
  EXPECT_EQ(parsed.tag.language, "de");
  EXPECT_EQ(parsed.tag.region, "AT");
}

}  // namespace
}  // namespace i18n
