/*
 * Feeds raw header lines through the parser, then checks lookup in any case, joining of repeats
 * and the declared body length.
 */
#include "net/headers.h"

#include <gtest/gtest.h>

namespace net {
namespace {

HeaderMap Parse(std::initializer_list<const char*> lines) {
  HeaderMap headers;
  for (const char* line : lines) AddHeaderLine(headers, line);
  return headers;
}

TEST(HeadersTest, LinesLookupAndRepeats) {
  HeaderMap headers = Parse({"Content-Type:  text/plain ", "no colon here", "Set-Cookie: a", "SET-COOKIE: b"});
  EXPECT_EQ(FindHeader(headers, "content-TYPE"), "text/plain");
  EXPECT_EQ(FindHeader(headers, "Set-Cookie"), "a, b");
  EXPECT_EQ(FindHeader(headers, "no colon here"), std::nullopt);
  // Four lines leave three entries: the colonless one is dropped, and both cookies are stored
  // separately under one key.
  EXPECT_EQ(headers.size(), 3u);
}

TEST(HeadersTest, DeclaredLength) {
  struct Case {
    std::initializer_list<const char*> lines;
    std::int64_t want;
  } cases[] = {
      {{"Content-Length: 1000"}, 1000},
      {{}, -1},
      {{"Content-Length: 10", "Transfer-Encoding: chunked"}, -1},
      {{"Content-Length: -5"}, -1},
      {{"Content-Length: 12abc"}, -1},
      {{"Content-Length: "}, -1},
  };
  // "-5" parses but is negative, and the blank value trims to nothing, so both give -1; a valid 10
  // is overruled by Transfer-Encoding.
  for (const auto& c : cases) EXPECT_EQ(DeclaredLength(Parse(c.lines)), c.want);
}

}  // namespace
}  // namespace net
