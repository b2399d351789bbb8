// A BCP 47 (RFC 5646) language-tag parser that checks every subtag against
// the IANA Language Subtag Registry and puts the tag into canonical form:
// deprecated subtags and tags are replaced by their preferred values and a
// language is written with its two-letter code where one exists. It neither
// removes redundant scripts nor maps languages onto their macrolanguage.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace i18n {

// A tag in canonical form and letter case: language lower case, script title
// case, region upper case, everything else lower case.
struct LanguageTag {
  std::string language;  // empty for a private-use-only or a kept grandfathered tag
  std::string script;
  std::string region;
  std::vector<std::string> variants;
  std::vector<std::string> extensions;  // each "<singleton>-<subtag>...", sorted by singleton
  std::string privateUse;               // "x-..." or empty
  std::string grandfathered;            // a grandfathered tag without a preferred value, kept whole

  std::string String() const;
};

// The result of parsing: on error, `tag` holds what was understood before the
// fault, which callers must not take as a whole tag.
struct ParsedTag {
  LanguageTag tag;
  base::Error error;
};

// The text does not follow the tag syntax (characters, subtag lengths, order).
const base::Error& errMalformedTag();
// A well-formed subtag that the registry does not know, or a subtag repeated
// where the registry allows it once.
const base::Error& errInvalidSubtag();

ParsedTag parseLanguageTag(std::string_view text);

}  // namespace i18n
