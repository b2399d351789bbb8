// The source chain as read from a real process environment.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "i18n/env_for_test.h"
#include "i18n/i18n.h"
#include "i18n/locale.h"

namespace i18n {
namespace {

using Env = std::optional<std::string>;
// Holds every variable that PosixLocaleSources reads, so no case depends on the environment the
// tests were started in.
constexpr std::array<const char*, 5> kVariables = {"QUARIX_INSTALLER_LOCALE", "LANGUAGE", "LC_ALL", "LC_MESSAGES",
                                                   "LANG"};

struct EnvCase {
  std::string what;
  std::array<Env, 5> values;  // in the order of kVariables
  std::string locale;
};

// Values are cut at the first "." or "@": "fi_FI.ISO-8859-15@euro" becomes fi_FI and matches
// fi-FI. "de_DE-1252" has neither character, so its tail stays and the answer is en-US.
TEST(PosixLocaleSourcesTest, ChainReadsTheLocaleEnvironment) {
  // Stands for an absent variable, unlike the empty string in the "empty LANGUAGE" case, which is
  // set but names no language.
  const Env unset;
  const EnvCase cases[] = {
      {"nothing set", {unset, unset, unset, unset, unset}, "en-US"},
      {"override wins", {"nb_no", "fr_FR", "de_DE.UTF-8", unset, unset}, "nb-NO"},
      {"unmatched override ignored", {"de", unset, unset, unset, "sv_SE.UTF-8"}, "sv-SE"},
      {"LANGUAGE first entry", {unset, "pt_PT:de_DE", "ja_JP.UTF-8", unset, unset}, "pt-BR"},
      {"LANGUAGE entry unsupported is final", {unset, "ru_RU:de_DE", unset, unset, "de_DE.UTF-8"}, "en-US"},
      {"empty LANGUAGE", {unset, "", unset, unset, "it_IT.UTF-8"}, "it-IT"},
      {"LC_ALL before LC_MESSAGES", {unset, unset, "de_AT.UTF-8", "fr_FR.UTF-8", "ja_JP.UTF-8"}, "de-DE"},
      {"LC_MESSAGES before LANG", {unset, unset, unset, "zh_HK.UTF-8", "ja_JP.UTF-8"}, "zh-TW"},
      {"LANG with modifier", {unset, unset, unset, unset, "fi_FI.ISO-8859-15@euro"}, "fi-FI"},
      {"LANG with modifier only", {unset, unset, unset, unset, "nl_NL@euro"}, "nl-NL"},
      {"C counts as none", {unset, unset, "C", "POSIX", "es_MX.UTF-8"}, "es-LA"},
      {"C.UTF-8 counts as none", {unset, unset, "C.UTF-8", unset, "ko_KR.UTF-8"}, "ko-KR"},
      {"only C", {unset, unset, "C", unset, "POSIX"}, "en-US"},
      {"deprecated code", {unset, unset, unset, unset, "iw_IL.UTF-8"}, "he-IL"},
      {"name that is no tag", {unset, unset, unset, unset, "de_DE-1252"}, "en-US"},
  };
  for (const EnvCase& c : cases) {
    // Keeps all five settings alive until the check below; a guard local to the inner loop would
    // be gone before negotiation.
    std::vector<std::unique_ptr<ScopedEnv>> scoped;
    for (std::size_t i = 0; i < kVariables.size(); ++i) {
      scoped.push_back(std::make_unique<ScopedEnv>(kVariables[i], c.values[i]));
    }
    EXPECT_EQ(negotiateUILocale(), c.locale) << c.what;
  }
}

// The only test in this program that asks the run-wide provider.
TEST(PosixLocaleSourcesTest, UILocaleIsNegotiatedOnceForTheRun) {
  ScopedEnv override("QUARIX_INSTALLER_LOCALE", "en_gb");
  // Negotiates nothing yet, so the override only has to be in place before the first UILocale
  // call.
  Init();
  EXPECT_EQ(UILocale(), "en-GB");
  setEnvForTest("QUARIX_INSTALLER_LOCALE", "PSEUDO");
  // Goes round the provider and reads the sources afresh, which proves that the old answer on the
  // next line comes from the stored result.
  EXPECT_EQ(negotiateUILocale(), "pseudo") << "the environment did change";
  EXPECT_EQ(UILocale(), "en-GB") << "but the run keeps its first answer";
}

}  // namespace
}  // namespace i18n
