// The source chain against the real Windows queries. The UI language and the
// default locale are settings of the user, not of the process; under Wine
// they follow the Linux locale the Wine process starts with, so the ctest
// entries i18n_win_locale_<case> start this program in such a locale and
// name the case that it must then find.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "i18n/env_for_test.h"
#include "i18n/i18n.h"
#include "i18n/locale.h"

namespace i18n {
namespace {

struct HostLocaleCase {
  std::string name;           // QX_I18N_LOCALE_CASE of the ctest entry
  std::string preferred;      // first preferred UI language Windows reports
  std::string defaultLocale;  // user default locale name
  std::string uiLocale;       // the chain's answer
};

const HostLocaleCase kHostLocaleCases[] = {
    {"de_AT", "de-AT", "de-AT", "de-DE"},
    {"pt_PT", "pt-PT", "pt-PT", "pt-BR"},
    {"override", "de-AT", "de-AT", "zh-TW"},
    {"unmatched_override", "pt-PT", "pt-PT", "pt-BR"},
};

TEST(WindowsLocaleSourcesTest, ChainFollowsTheUserLocale) {
  std::optional<std::string> name = getEnvForTest("QX_I18N_LOCALE_CASE");
  if (!name) GTEST_SKIP() << "run by the ctest entries i18n_win_locale_<case>, which choose the locale";
  const HostLocaleCase* found = nullptr;
  for (const HostLocaleCase& c : kHostLocaleCases) {
    if (c.name == *name) found = &c;
  }
  ASSERT_NE(found, nullptr) << "no case " << *name;

  const LocaleSources& sources = platformLocaleSources();
  std::vector<std::string> preferred = sources.PreferredUILanguages();
  ASSERT_FALSE(preferred.empty());
  EXPECT_EQ(preferred.front(), found->preferred)
      << "under Wine the Linux locale must exist (locale -a); make it with localedef, for example "
         "localedef -i de_AT -f UTF-8 de_AT.UTF-8";
  EXPECT_EQ(sources.DefaultLocaleName(), found->defaultLocale);
  EXPECT_EQ(negotiateUILocale(), found->uiLocale);
}

TEST(WindowsLocaleSourcesTest, PreferredUILanguagesAreWellFormedNames) {
  std::vector<std::string> preferred = platformLocaleSources().PreferredUILanguages();
  ASSERT_FALSE(preferred.empty()) << "Windows always has a UI language";
  for (const std::string& language : preferred) {
    EXPECT_FALSE(language.empty());
    EXPECT_EQ(language.find('\0'), std::string::npos);
    EXPECT_EQ(language.find('_'), std::string::npos) << language << " should be hyphenated";
  }
  std::string fallback = platformLocaleSources().DefaultLocaleName();
  EXPECT_FALSE(fallback.empty());
  EXPECT_EQ(fallback.find('\0'), std::string::npos);
}

TEST(WindowsLocaleSourcesTest, OverrideIsReadFromTheProcessEnvironment) {
  ScopedEnv unset("QUARIX_INSTALLER_LOCALE", std::nullopt);
  EXPECT_EQ(platformLocaleSources().Override(), std::nullopt);
  std::string withoutOverride = negotiateUILocale();

  struct Case {
    std::string value;
    std::string locale;
  };
  const Case cases[] = {
      {"en_gb", "en-GB"},
      {"PSEUDO", "pseudo"},
      {"zh_tw", "zh-TW"},
      {"de", withoutOverride},
      {" en-US", withoutOverride},
      {"", withoutOverride},
  };
  for (const Case& c : cases) {
    ScopedEnv override("QUARIX_INSTALLER_LOCALE", c.value);
    EXPECT_EQ(negotiateUILocale(), c.locale) << '"' << c.value << '"';
  }
  ScopedEnv nonAscii("QUARIX_INSTALLER_LOCALE", "pt\xc3\xa9-BR");
  EXPECT_EQ(platformLocaleSources().Override(), "pt\xc3\xa9-BR") << "read as UTF-16 and kept as UTF-8";
}

// The only test in this program that asks the run-wide provider.
TEST(WindowsLocaleSourcesTest, UILocaleIsNegotiatedOnceForTheRun) {
  ScopedEnv override("QUARIX_INSTALLER_LOCALE", "en_gb");
  Init();
  EXPECT_EQ(UILocale(), "en-GB");
  setEnvForTest("QUARIX_INSTALLER_LOCALE", "PSEUDO");
  EXPECT_EQ(negotiateUILocale(), "pseudo") << "the environment did change";
  EXPECT_EQ(UILocale(), "en-GB") << "but the run keeps its first answer";
}

}  // namespace
}  // namespace i18n
