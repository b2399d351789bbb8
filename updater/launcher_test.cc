#include "updater/launcher.h"

#include <gtest/gtest.h>

namespace updater {
namespace {

TEST(QuoteWindowsArgumentTest, RoundTripRules) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"/qn", "/qn"},
      {"", "\"\""},
      {"C:\\Users\\A B\\pkg.msi", "\"C:\\Users\\A B\\pkg.msi\""},
      {"C:\\dir with space\\", "\"C:\\dir with space\\\\\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      {"C:\\no\\spaces", "C:\\no\\spaces"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteWindowsArgument(c.in), c.out) << c.in;
}

TEST(LookPathTest, MissingProgramIsAnError) {
  LookPathResult r = LookPath("qx-no-such-program-anywhere");
  EXPECT_TRUE(r.path.empty());
  ASSERT_NE(r.err, nullptr);
}

}  // namespace
}  // namespace updater
