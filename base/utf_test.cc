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

}  // namespace
}  // namespace base
