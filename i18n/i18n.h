// Localisation: the UI locale of this run and the compiled-in message
// catalogs it selects.
#pragma once

#include <string>
#include <string_view>

#include "checklist/run_step.h"

namespace i18n {

// Loads the compiled-in catalogs and installs the language table and the
// UI-locale provider. Called once at start-up, before the entry point's work.
void Init();

// The negotiated UI locale (one of the 23 supported identifiers). The first
// call negotiates; every later call returns the same identifier.
std::string UILocale();

// Renders the catalog message `key` in `locale` with `params` substituted.
std::string Message(const std::string& locale, const std::string& key,
                    const checklist::OptionalParams& params);

// Whether text in `locale` (a supported identifier) reads right to left:
// Arabic and Hebrew.
bool IsRightToLeft(std::string_view locale);

}  // namespace i18n
