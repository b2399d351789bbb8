#include "base/utf.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(UtfTest, RoundTripsAllPlanes) {
  const std::string text = "Quarix \xC3\xA9 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xE2\x80\xA6 \xF0\x9F\x98\x80";
  std::u16string wide = Utf8ToUtf16(text);
  EXPECT_EQ(wide, u"Quarix \u00e9 \u05e9\u05dc\u05d5\u05dd \u2026 \U0001F600");
  EXPECT_EQ(Utf16ToUtf8(wide), text);
}

TEST(UtfTest, InvalidSequencesBecomeReplacementCharacter) {
  struct Case {
    std::string input;
    std::u16string expected;
  } cases[] = {
      {"a\xFF" "b", u"a\uFFFDb"},
      {"\xC0\xAF", u"\uFFFD"},          // overlong "/"
      {"\xED\xA0\x80", u"\uFFFD"},      // encoded surrogate
      {"\xE2\x80", u"\uFFFD"},          // truncated
      {"\xF4\x90\x80\x80", u"\uFFFD"},  // past U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.input), c.expected) << c.input;
  EXPECT_EQ(Utf16ToUtf8(u"x\xD800y"), "x\xEF\xBF\xBDy") << "lone surrogate";
}

// The first character and the bytes it takes; a malformed one takes a single
// byte, so that a caller can show every byte of it.
TEST(UtfTest, FirstCharacter) {
  struct Case {
    std::string input;
    char32_t code_point;
    std::size_t length;
    bool valid;
  } cases[] = {
      {"a\xC3\xA9", U'a', 1, true},
      {"\xC3\xA9x", 0xE9, 2, true},
      {"\xE2\x80\xA8", 0x2028, 3, true},
      {"\xF0\x9F\x98\x80", 0x1F600, 4, true},
      {"\xC0\xAF", 0xFFFD, 1, false},          // overlong "/"
      {"\xED\xA0\x80", 0xFFFD, 1, false},      // encoded surrogate
      {"\xE2\x80", 0xFFFD, 1, false},          // truncated
      {"\xE2\x80x", 0xFFFD, 1, false},         // a continuation missing
      {"\xF4\x90\x80\x80", 0xFFFD, 1, false},  // past U+10FFFF
      {"\x80", 0xFFFD, 1, false},              // a lone continuation byte
  };
  for (const auto& c : cases) {
    const Utf8Character got = FirstUtf8Character(c.input);
    EXPECT_EQ(got.code_point, c.code_point) << c.input;
    EXPECT_EQ(got.length, c.length) << c.input;
    EXPECT_EQ(got.valid, c.valid) << c.input;
  }
}

}  // namespace
}  // namespace base
