/*
 * Ties the message catalogs to one UI locale for the whole run, which the first UILocale call
 * negotiates and later calls reuse.
 */
#include "i18n/i18n.h"

#include "i18n/catalog.h"
#include "i18n/locale.h"

namespace i18n {
namespace {

UILocaleProvider& uiLocaleProvider() {
  static UILocaleProvider provider([] { return negotiateUILocale(); });
  return provider;
}

}  // namespace

void Init() {
  installCatalogs(loadCatalogs(embeddedCatalogTree()));
  // Called only to build its static table now, not during the first negotiation.
  languageDefaults();
  uiLocaleProvider();  // installed, not yet computed
}

std::string UILocale() { return uiLocaleProvider().Get(); }

std::string Message(const std::string& locale, const std::string& key, const checklist::OptionalParams& params) {
  return Message(catalogs(), locale, key, params);
}

bool IsRightToLeft(std::string_view locale) { return locale == "ar-SA" || locale == "he-IL"; }

}  // namespace i18n
