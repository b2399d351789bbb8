/*
 * Trims, compares and splits text through std::string_view. Trimming and splitting return views
 * into the caller's text, which must outlive them, while AsciiLower() returns a copy.
 */
#include "base/strings.h"

#include <algorithm>
#include <cctype>

namespace base {
namespace {

// The cast matters for bytes above 127: a negative char is outside what std::tolower accepts.
char LowerChar(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

template <typename Predicate>
std::string_view TrimWhere(std::string_view text, Predicate trimmed) {
  while (!text.empty() && trimmed(text.front())) text.remove_prefix(1);
  while (!text.empty() && trimmed(text.back())) text.remove_suffix(1);
  // Text made up of trimmed characters only is already empty after the first loop.
  return text;
}

}  // namespace

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), LowerChar);
  return out;
}

std::string_view TrimAsciiSpace(std::string_view text) { return TrimWhere(text, IsSpace); }

std::string_view TrimBlanks(std::string_view text) { return TrimWhere(text, IsBlank); }

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // Sizes go first, because std::equal reads as many characters of b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerChar(x) == LowerChar(y); });
}

bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

bool EndsWithIgnoringAsciiCase(std::string_view text, std::string_view suffix) {
  // A suffix longer than the text would wrap the subtraction and make substr() throw.
  return text.size() >= suffix.size() && EqualsIgnoringAsciiCase(text.substr(text.size() - suffix.size()), suffix);
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t end = text.find(separator);
    pieces.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return pieces;
    // For "a;" this leaves an empty text, which the next pass adds as the last piece.
    text.remove_prefix(end + 1);
  }
}

}  // namespace base
