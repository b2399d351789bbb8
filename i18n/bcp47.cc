/*
 * Turns a language tag into its canonical parts, or into an error that says whether the syntax or
 * a subtag was at fault. The text is lower-cased and split first, then looked up whole among the
 * grandfathered tags, then checked for a redundant prefix; what remains is walked subtag by subtag
 * by TagReader. Replaced text goes through the same path again with prefix replacement switched
 * off, which bounds the recursion. Subtags are views into one lower-cased string, which must stay
 * alive and unchanged while they are in use. The lookup tables come from the included data file
 * and are searched by bisection, so they must be sorted by key.
 */
#include "i18n/bcp47.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <span>

namespace i18n {
namespace {

// Declared ahead of the include below, whose tables are searched as spans of this type.
struct SubtagPair {
  std::string_view key;
  std::string_view value;
};

#include "i18n/subtag_data.inc"

bool contains(std::span<const std::string_view> sorted, std::string_view key) {
  return std::binary_search(sorted.begin(), sorted.end(), key);
}

// lower_bound stops at the first key not less than the one sought, which for an unknown key is a
// neighbour or the end, hence both tests. An empty value is still a hit: parseGrandfathered gives
// it a meaning of its own.
std::optional<std::string_view> find(std::span<const SubtagPair> sorted, std::string_view key) {
  auto it = std::lower_bound(sorted.begin(), sorted.end(), key,
                             [](const SubtagPair& pair, std::string_view k) { return pair.key < k; });
  if (it == sorted.end() || it->key != key) return std::nullopt;
  return it->value;
}

// Knows lower case only, so the shape tests below hold just for text that splitSubtags has already
// lowered.
bool isAlpha(char c) { return c >= 'a' && c <= 'z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlnum(char c) { return isAlpha(c) || isDigit(c); }

bool allOf(std::string_view s, bool (*pred)(char)) { return std::all_of(s.begin(), s.end(), pred); }

bool isLanguageShape(std::string_view s) { return s.size() >= 2 && s.size() <= 8 && allOf(s, isAlpha); }
bool isExtlangShape(std::string_view s) { return s.size() == 3 && allOf(s, isAlpha); }
bool isScriptShape(std::string_view s) { return s.size() == 4 && allOf(s, isAlpha); }
bool isRegionShape(std::string_view s) {
  return (s.size() == 2 && allOf(s, isAlpha)) || (s.size() == 3 && allOf(s, isDigit));
}
// Characters need no test here, as splitSubtags let only letters, digits and dashes through. The
// leading digit keeps four-character variants such as "1996" apart from scripts such as "latn".
bool isVariantShape(std::string_view s) {
  return (s.size() >= 5 && s.size() <= 8) || (s.size() == 4 && isDigit(s[0]));
}
// "x" is left out because it opens the private-use part, which has its own reader and must come
// last.
bool isSingleton(std::string_view s) { return s.size() == 1 && s != "x"; }

std::string toUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (isAlpha(c)) c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string toTitle(std::string_view s) {
  std::string out(s);
  if (!out.empty() && isAlpha(out[0])) out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

// Faults of syntax wrap errMalformedTag and faults of content wrap errInvalidSubtag, so callers
// can tell the two apart.
base::Error malformed(std::string_view what) {
  return base::Wrapf(std::string(what), errMalformedTag());
}

base::Error invalid(std::string_view kind, std::string_view subtag) {
  return base::Wrapf(std::string(kind) + " \"" + std::string(subtag) + "\"", errInvalidSubtag());
}

// Lower-cases an ASCII text and splits it at "-", or reports why it cannot be
// a tag. Stops at the first bad character, so hostile input costs one pass.
base::Error splitSubtags(std::string_view text, std::string& lower, std::vector<std::string_view>& subtags) {
  if (text.empty()) return malformed("empty tag");
  lower.assign(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!isAlnum(c) && c != '-') return malformed("character outside A-Z, a-z, 0-9 and '-'");
  }
  std::string_view rest(lower);
  while (true) {
    std::size_t dash = rest.find('-');
    std::string_view subtag = rest.substr(0, dash);
    // Also catches a leading, doubled or trailing dash: after "en-" the rest is empty and the next
    // round ends here.
    if (subtag.empty() || subtag.size() > 8) return malformed("empty subtag or subtag longer than 8");
    subtags.push_back(subtag);
    if (dash == std::string_view::npos) return nullptr;
    rest.remove_prefix(dash + 1);
  }
}

// Walks the subtags of a regular tag in their fixed order, checking and
// canonicalising each as it goes.
class TagReader {
 public:
  // Keeps a span and a reference, not copies, so the subtags and the tag must outlive the reader.
  TagReader(std::span<const std::string_view> subtags, LanguageTag& tag) : subtags_(subtags), tag_(tag) {}

  base::Error Read() {
    if (base::Error err = ReadLanguage()) return err;
    // For "x-foo" ReadLanguage consumes nothing and leaves the language empty, so the walk goes
    // straight to the private-use part.
    if (!tag_.language.empty() || atEnd() || next() != "x") {
      if (base::Error err = ReadScriptAndRegion()) return err;
      if (base::Error err = ReadVariants()) return err;
      if (base::Error err = ReadExtensions()) return err;
    }
    if (base::Error err = ReadPrivateUse()) return err;
    // Each reader stops at a subtag that is not its kind, so wrong order shows up as a leftover:
    // in "en-us-latn" nothing after the region takes "latn".
    if (!atEnd()) return malformed("subtag \"" + std::string(next()) + "\" out of place");
    return nullptr;
  }

 private:
  bool atEnd() const { return pos_ == subtags_.size(); }
  // Must not be called at the end. ReadLanguage calls it untested, relying on splitSubtags to
  // deliver at least one subtag.
  std::string_view next() const { return subtags_[pos_]; }

  base::Error ReadLanguage() {
    if (next() == "x") return nullptr;  // a private-use-only tag
    std::string_view language = next();
    if (!isLanguageShape(language)) return malformed("tag does not start with a language subtag");
    ++pos_;
    if (language.size() > 3) return invalid("language", language);  // 4-8 letters: none registered
    if (!atEnd() && isExtlangShape(next())) return ReadExtlang(language);
    return SetLanguage(language);
  }

  // An extended language subtag stands for a language of its own, which
  // replaces the prefix language ("zh-yue" is "yue").
  base::Error ReadExtlang(std::string_view language) {
    std::string_view extlang = next();
    ++pos_;
    if (!atEnd() && isExtlangShape(next())) return invalid("second extended language", next());
    std::optional<std::string_view> prefix = find(kExtlangPrefixes, extlang);
    // The table names one prefix for each extended language, so "yue" is accepted after "zh" but
    // not after "en".
    if (!prefix || *prefix != language) return invalid("extended language", extlang);
    return SetLanguage(extlang);
  }

  base::Error SetLanguage(std::string_view language) {
    // Aliases come first, so a deprecated code is replaced without having to be in
    // kLanguageSubtags.
    if (std::optional<std::string_view> preferred = find(kLanguageAliases, language)) {
      tag_.language = std::string(*preferred);
      return nullptr;
    }
    if (!contains(kLanguageSubtags, language)) return invalid("language", language);
    tag_.language = std::string(language);
    return nullptr;
  }

  base::Error ReadScriptAndRegion() {
    if (!atEnd() && isScriptShape(next())) {
      std::string_view script = find(kScriptAliases, next()).value_or(next());
      // The subtag as written is checked, not its alias, so the error names what the caller
      // passed.
      if (!contains(kScriptSubtags, next())) return invalid("script", next());
      tag_.script = toTitle(script);
      ++pos_;
    }
    if (!atEnd() && isRegionShape(next())) {
      std::string_view region = find(kRegionAliases, next()).value_or(next());
      if (!contains(kRegionSubtags, next())) return invalid("region", next());
      tag_.region = toUpper(region);
      ++pos_;
    }
    return nullptr;
  }

  base::Error ReadVariants() {
    while (!atEnd() && isVariantShape(next())) {
      std::string_view raw = next();
      if (!contains(kVariantSubtags, raw)) return invalid("variant", raw);
      std::string variant(find(kVariantAliases, raw).value_or(raw));
      // Compared after aliasing, so an old and a new spelling of one variant count as a repeat.
      if (std::find(tag_.variants.begin(), tag_.variants.end(), variant) != tag_.variants.end()) {
        return invalid("repeated variant", raw);
      }
      tag_.variants.push_back(std::move(variant));
      ++pos_;
    }
    return nullptr;
  }

  // Only the registered extensions "t" and "u" are accepted; their contents
  // are checked for shape, not against their own registries.
  base::Error ReadExtensions() {
    while (!atEnd() && isSingleton(next())) {
      std::string_view singleton = next();
      std::string extension(singleton);
      ++pos_;
      std::size_t first = pos_;
      // A one-character subtag ends the extension: it is the next singleton or the "x" of private
      // use.
      while (!atEnd() && next().size() >= 2) {
        extension += '-';
        extension += next();
        ++pos_;
      }
      if (pos_ == first) return malformed("extension without subtags");
      if (singleton != "t" && singleton != "u") return invalid("extension", singleton);
      for (const std::string& seen : tag_.extensions) {
        if (seen[0] == singleton[0]) return invalid("repeated extension", singleton);
      }
      tag_.extensions.push_back(std::move(extension));
    }
    // Singletons are unique by now, so the first letter decides the order, and "t-..." precedes
    // "u-..." whatever the input order.
    std::sort(tag_.extensions.begin(), tag_.extensions.end());
    return nullptr;
  }

  base::Error ReadPrivateUse() {
    if (atEnd() || next() != "x") return nullptr;
    std::string privateUse(next());
    ++pos_;
    std::size_t first = pos_;
    // Takes everything up to the end, one-character subtags included, so nothing can follow
    // private use.
    for (; !atEnd(); ++pos_) {
      privateUse += '-';
      privateUse += next();
    }
    if (pos_ == first) return malformed("private use without subtags");
    tag_.privateUse = std::move(privateUse);
    return nullptr;
  }

  std::span<const std::string_view> subtags_;
  LanguageTag& tag_;
  std::size_t pos_ = 0;
};

// Replaces a leading redundant tag that has a preferred value, longest first
// ("zh-cmn-hans-cn" becomes "cmn-hans-cn", "sgn-br" becomes "bzs").
std::string replaceRedundantPrefix(const std::string& lower, std::span<const std::string_view> subtags) {
  for (std::size_t count = std::min<std::size_t>(subtags.size(), 3); count >= 2; --count) {
    // The end of the last counted subtag minus the start of `lower` is the prefix length, which
    // works only while the views point into `lower` itself. For "zh-cmn-hans-cn" and count 3 it is
    // 11, and the tail "-cn" is kept.
    std::size_t length = static_cast<std::size_t>(subtags[count - 1].data() + subtags[count - 1].size() -
                                                  lower.data());
    if (std::optional<std::string_view> preferred = find(kRedundantTags, std::string_view(lower).substr(0, length))) {
      return std::string(*preferred) + lower.substr(length);
    }
  }
  return lower;
}

ParsedTag parseRegular(std::string_view text, bool allowRedundant);

// An empty preferred value means the tag has no modern form and is kept whole, with the other
// fields left empty.
ParsedTag parseGrandfathered(std::string_view lower, std::string_view preferred) {
  if (!preferred.empty()) return parseRegular(preferred, false);
  ParsedTag result;
  result.tag.grandfathered = std::string(lower);
  return result;
}

ParsedTag parseRegular(std::string_view text, bool allowRedundant) {
  ParsedTag result;
  std::string lower;
  std::vector<std::string_view> subtags;
  if ((result.error = splitSubtags(text, lower, subtags))) return result;
  // Has to precede TagReader, which would reject a tag such as "i-klingon" for its one-letter
  // start.
  if (std::optional<std::string_view> preferred = find(kGrandfatheredTags, lower)) {
    return parseGrandfathered(lower, *preferred);
  }
  if (allowRedundant) {
    std::string replaced = replaceRedundantPrefix(lower, subtags);
    if (replaced != lower) return parseRegular(replaced, false);
  }
  // On error the tag keeps the parts read before the fault.
  result.error = TagReader(subtags, result.tag).Read();
  return result;
}

}  // namespace

const base::Error& errMalformedTag() {
  static const base::Error err = base::NewError("language: tag is not well-formed");
  return err;
}

const base::Error& errInvalidSubtag() {
  static const base::Error err = base::NewError("language: subtag is not valid");
  return err;
}

ParsedTag parseLanguageTag(std::string_view text) { return parseRegular(text, true); }

std::string LanguageTag::String() const {
  if (!grandfathered.empty()) return grandfathered;
  std::string out = language;
  // The dash is added only after earlier text, so a private-use-only tag comes out as "x-foo"
  // without a leading dash.
  auto append = [&out](std::string_view part) {
    if (part.empty()) return;
    if (!out.empty()) out += '-';
    out += part;
  };
  append(script);
  append(region);
  for (const std::string& v : variants) append(v);
  for (const std::string& e : extensions) append(e);
  append(privateUse);
  return out;
}

}  // namespace i18n
