// Small ASCII text helpers shared across the program. Protocol tokens (header
// names, schemes, host names, environment values) and the settings that
// administrators write are ASCII where these look, so none of them looks at
// locales.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace base {

std::string AsciiLower(std::string_view text);

// `text` without leading and trailing white space (blank, tab, line ends,
// vertical tab, form feed).
std::string_view TrimAsciiSpace(std::string_view text);

// `text` without leading and trailing blanks and tabs only, as a setting
// written on one line is tidied: a line end inside it stays and is refused
// by whoever reads the value.
std::string_view TrimBlanks(std::string_view text);

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);
bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix);
bool EndsWithIgnoringAsciiCase(std::string_view text, std::string_view suffix);

// The pieces of `text` between `separator`s, empty ones included: "a;;b"
// gives "a", "", "b" and "" gives one empty piece. The pieces point into
// `text`.
std::vector<std::string_view> Split(std::string_view text, char separator);

}  // namespace base
