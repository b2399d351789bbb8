// The BCP 47 parser on arbitrary text. Invariants: a tag reads the same in
// any letter case; an accepted tag's canonical form is plain ASCII subtags
// joined by "-", and parsing that form again gives it back unchanged unless
// it now starts with a redundant tag.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "i18n/bcp47.h"

namespace {

// The parser's own registry tables, for the one case where a canonical form
// is not final.
struct SubtagPair {
  std::string_view key;
  std::string_view value;
};
#include "i18n/subtag_data.inc"

// Redundant tags are replaced before subtag aliases, in one pass, so a
// replaced region can complete one: "sgn-DD" becomes "sgn-DE", which a
// second parse turns into "gsg".
bool StartsWithRedundantTag(std::string_view canonical) {
  std::string lower(canonical);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return std::any_of(kRedundantTags.begin(), kRedundantTags.end(), [&](const SubtagPair& redundant) {
    return lower.starts_with(redundant.key) &&
           (lower.size() == redundant.key.size() || lower[redundant.key.size()] == '-');
  });
}

bool IsTagText(std::string_view s) {
  if (s.empty() || s.front() == '-' || s.back() == '-' || s.find("--") != std::string_view::npos) return false;
  for (char c : s) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && c != '-') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::AsText(data, size);
  i18n::ParsedTag parsed = i18n::parseLanguageTag(text);
  std::string canonical = parsed.tag.String();  // also defined for the partial tag of a failure

  i18n::ParsedTag upper = i18n::parseLanguageTag(fuzz::AsciiUpper(text));
  fuzz::Check((parsed.error == nullptr) == (upper.error == nullptr), "letter case does not decide validity",
              text);
  if (parsed.error) {
    fuzz::Check(base::Is(parsed.error, i18n::errMalformedTag()) || base::Is(parsed.error, i18n::errInvalidSubtag()),
                "a failure is malformed or invalid", text);
    return 0;
  }
  fuzz::Check(upper.tag.String() == canonical, "letter case does not change the canonical form", text);
  fuzz::Check(IsTagText(canonical), "a canonical tag is ASCII subtags joined by '-'", text);

  i18n::ParsedTag again = i18n::parseLanguageTag(canonical);
  fuzz::Check(again.error == nullptr, "a canonical tag parses", text);
  if (again.tag.String() != canonical) {
    fuzz::Check(StartsWithRedundantTag(canonical), "a canonical tag is its own canonical form", text);
    i18n::ParsedTag third = i18n::parseLanguageTag(again.tag.String());
    fuzz::Check(third.error == nullptr && third.tag.String() == again.tag.String(),
                "a second canonicalisation is final", text);
  }
  return 0;
}
