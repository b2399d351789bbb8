/*
 * Checks the escaping rule through tables for ordinary and event text, then checks that WriteLine
 * applies it to whole lines. Inputs hold raw bytes, while the expected texts spell the escapes out
 * with doubled backslashes. The last test captures the lines in memory, so it compares what would
 * be shown without reading a real stream.
 */
#include "base/visible_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/std_stream.h"

namespace base {
namespace {

// Each class of character the rule escapes, its neighbours that it leaves
// alone, and plain text, which passes byte for byte.
TEST(VisibleTextTest, EscapesEachClassAndLeavesPlainTextAlone) {
  // Adjacent literals such as "\x85" "b" end the hex escape early; written as one literal, the "b"
  // would be read as another hex digit.
  struct Case {
    const char* name;
    // A std::string can hold the row with an embedded NUL, built with its explicit length of 4:
    // "a", NUL, "b" and 0x1F.
    std::string text, expected;
  } cases[] = {
      {"plain ASCII", "M Download failed: server returned 503", "M Download failed: server returned 503"},
      {"plain non-ASCII", "Ladataan 1/2MB \xE2\x80\xA6 \xD7\xA9\xD7\x9C \xF0\x9F\x98\x80",
       "Ladataan 1/2MB \xE2\x80\xA6 \xD7\xA9\xD7\x9C \xF0\x9F\x98\x80"},
      {"tab stays", "a\tb", "a\tb"},
      {"backslashes doubled", "C:\\Users\\x\\a.msi", "C:\\\\Users\\\\x\\\\a.msi"},
      {"a lone backslash", "\\", "\\\\"},
      // The characters backslash and n read otherwise than a line break.
      {"backslash-n as written", "A\\nB", "A\\\\nB"},
      {"a line break", "A\nB", "A\\nB"},
      {"an escape as written", "a\\x1B\\u202E", "a\\\\x1B\\\\u202E"},
      {"percent stays", "%1 %%1 a%20b", "%1 %%1 a%20b"},
      {"line ends", "a\nb\rc", "a\\nb\\rc"},
      {"terminal title", "\x1b]0;owned\x07x", "\\x1B]0;owned\\x07x"},
      {"clear screen and colour", "\x1b[2J\x1b[31mred", "\\x1B[2J\\x1B[31mred"},
      {"NUL and the last C0", std::string("a\0b\x1f", 4), "a\\x00b\\x1F"},
      {"DEL", "a\x7f", "a\\x7F"},
      {"C1: first, CSI, NEL, last", "\xC2\x80\xC2\x9B" "2J\xC2\x85\xC2\x9F", "\\u0080\\u009B2J\\u0085\\u009F"},
      {"first after C1 stays", "\xC2\xA0", "\xC2\xA0"},
      {"line and paragraph separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9", "a\\u2028b\\u2029"},
      {"bidi embeddings and overrides", "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE",
       "\\u202A\\u202B\\u202C\\u202D\\u202E"},
      {"bidi isolates", "\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", "\\u2066\\u2067\\u2068\\u2069"},
      {"bidi marks", "\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", "\\u200E\\u200F\\u061C"},
      {"neighbours of the bidi controls stay", "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
       "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
      {"bytes that are no UTF-8", "a\x85" "b\xC0\x8A" "c\xED\xA0\x80", "a\\x85b\\xC0\\x8Ac\\xED\\xA0\\x80"},
  };
  // Runs with the default, kText, so "%" stays. The encoded surrogate ED A0 80 gives three
  // escapes, one for each byte, because malformed input is consumed bytewise.
  for (const Case& c : cases) EXPECT_EQ(EscapeControls(c.text), c.expected) << c.name;
}

// Event text: the same rule, and no "%" left for the event viewer to
// expand as an insertion ("%1") or a parameter message ("%%1").
TEST(VisibleTextTest, EventTextHasNoPercentLeft) {
  // The escape has exactly two hex digits, so "\x251" reads as "%" followed by "1", and "%20"
  // turns into "\x2520".
  struct Case {
    const char* name;
    std::string text, expected;
  } cases[] = {
      {"insertion", "%1", "\\x251"},
      {"parameter message", "%%1", "\\x25\\x251"},
      {"parameter message by number", "outcome: %%1500 x", "outcome: \\x25\\x251500 x"},
      {"encoded URL", "https://m/a%20b.msi", "https://m/a\\x2520b.msi"},
      {"escape as written", "\\x25", "\\\\x25"},
      {"controls as elsewhere", "a\nb\\c\xE2\x80\xAE", "a\\nb\\\\c\\u202E"},
      {"plain", "outcome: up to date (offered 1.2, installed 1.2)", "outcome: up to date (offered 1.2, installed 1.2)"},
  };
  // The event argument must be given here: with the default the percent rows would come back
  // unchanged.
  for (const Case& c : cases) EXPECT_EQ(EscapeControls(c.text, ShownIn::kEvent), c.expected) << c.name;
}

// Every line written to standard output or standard error goes through the
// rule, so a server's text cannot drive a terminal; plain lines are
// unchanged.
TEST(VisibleTextTest, WriteLineEscapesWhatItIsGiven) {
  // Declared outside the block because the interceptor's lambda holds a reference to it and the
  // checks read it afterwards.
  std::vector<std::pair<StdStream, std::string>> seen;
  {
    // The line arrives as a view, so it is copied to be kept. The inner block ends the
    // interception before the expectations run.
    ScopedLineInterceptor intercept([&seen](StdStream stream, std::string_view line) {
      seen.emplace_back(stream, std::string(line));
    });
    // ESC ] 0 ; up to BEL is the terminal sequence that sets the window title.
    WriteLine(StdStream::kOut, "M Download failed: redirect refused: invalid location \"\x1b]0;t\x07\"");
    // Holds a real line break and U+202E; both must come out as escapes within a single line.
    WriteLine(StdStream::kErr, "2026/12/16 02:00:00 retrying\n\xE2\x80\xAE" "forged");
    WriteLine(StdStream::kOut, "App: {win32 27.4.0    Quarix \xE2\x80\xA6}");
    // Here "\\n" is two characters, a backslash and an "n", not a line break, so only the
    // backslash is doubled.
    WriteLine(StdStream::kOut, "App: {win32 27.4.0    Quarix\\noutcome: installer started for 27.4.0}");
  }
  // Fatal, unlike the checks below, which index four entries. A count of 4 also shows that the
  // embedded line break did not split the second line in two.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].first, StdStream::kOut);
  EXPECT_EQ(seen[0].second, "M Download failed: redirect refused: invalid location \"\\x1B]0;t\\x07\"");
  EXPECT_EQ(seen[1].first, StdStream::kErr);
  EXPECT_EQ(seen[1].second, "2026/12/16 02:00:00 retrying\\n\\u202Eforged");
  EXPECT_EQ(seen[2].second, "App: {win32 27.4.0    Quarix \xE2\x80\xA6}");
  EXPECT_EQ(seen[3].second, "App: {win32 27.4.0    Quarix\\\\noutcome: installer started for 27.4.0}");
}

}  // namespace
}  // namespace base
