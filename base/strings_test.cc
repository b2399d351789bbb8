/*
 * Runs trimming, case-insensitive comparison and splitting over tables of inputs with their
 * expected results. A failed expectation does not end its loop, so the later rows still run, and
 * the streamed input shows which row failed.
 */
#include "base/strings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base {
namespace {

// Blanks are space and tab; ASCII space adds CR, LF, VT and FF. So " \v\f x" keeps "\v\f x" under
// the first function and becomes "x" under the second.
TEST(StringsTest, TrimmingTakesOnlyItsOwnCharacters) {
  struct Case {
    std::string text, blanks_trimmed, space_trimmed;
  } cases[] = {
      {"", "", ""},
      {"plain", "plain", "plain"},
      {" \t26.43.* \t", "26.43.*", "26.43.*"},
      {"a b", "a b", "a b"},
      {"\r\n900\n", "\r\n900\n", "900"},
      {" \v\f x", "\v\f x", "x"},
      {" \t ", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimBlanks(c.text), c.blanks_trimmed) << "'" << c.text << "'";
    EXPECT_EQ(TrimAsciiSpace(c.text), c.space_trimmed) << "'" << c.text << "'";
  }
}

TEST(StringsTest, CaseIsIgnoredForAsciiLettersOnly) {
  // "[" and "{" differ by 0x20, just as "A" and "a" do, so that row catches folding that flips the
  // bit without checking for a letter.
  struct Case {
    std::string a, b;
    bool equal, a_starts_with_b, a_ends_with_b;
  } cases[] = {
      {"Content-Length", "content-length", true, true, true},
      {"HTTPS://host", "https://", false, true, false},
      {"msiexec.BAT", ".bat", false, false, true},
      {"msiexec.bat", ".bat ", false, false, false},
      {"", "", true, true, true},
      {"x", "", false, true, true},
      {"", "x", false, false, false},
      // Bytes above ASCII compare as they are.
      {"\xC3\x84", "\xC3\xA4", false, false, false},
      {"[", "{", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualsIgnoringAsciiCase(c.a, c.b), c.equal) << c.a << " " << c.b;
    EXPECT_EQ(StartsWithIgnoringAsciiCase(c.a, c.b), c.a_starts_with_b) << c.a << " " << c.b;
    EXPECT_EQ(EndsWithIgnoringAsciiCase(c.a, c.b), c.a_ends_with_b) << c.a << " " << c.b;
  }
  EXPECT_EQ(AsciiLower("Cdn.EXAMPLE:8443/\xC3\x84"), "cdn.example:8443/\xC3\x84");
}

TEST(StringsTest, SplitKeepsEmptyPieces) {
  struct Case {
    std::string text;
    char separator;
    // These views point into string literals, which outlive the loop.
    std::vector<std::string_view> pieces;
  } cases[] = {
      {"", ';', {""}},
      {"a", ';', {"a"}},
      {"C:\\bin;;C:\\tools;", ';', {"C:\\bin", "", "C:\\tools", ""}},
      {"/usr/bin:/bin", ':', {"/usr/bin", "/bin"}},
      {":", ':', {"", ""}},
      {"26.43.5829", '.', {"26", "43", "5829"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Split(c.text, c.separator), c.pieces) << c.text;
}

}  // namespace
}  // namespace base
