/*
 * Pins down which version strings are valid, how versions rank against each other, and when an
 * offered version counts as an update to the current one. Each test walks a table and prints the
 * inputs of a failing row. The last table goes through IsUpdateDue, which takes its versions
 * without the "v" that the semver functions demand.
 */
#include "updater/semver.h"

#include <gtest/gtest.h>

#include "updater/update_check.h"

namespace updater {
namespace {

TEST(SemverTest, Validity) {
  // Build metadata may have leading zeros ("+007"), and the 30-digit major number would not fit a
  // 64-bit integer.
  for (const char* v : {"v1", "v1.2", "v1.2.3", "v0.0.0", "v1.2.3-beta.1", "v1.2.3-0.a-b", "v1.2.3+007",
                        "v1.2.3-rc.1+build.5", "v123456789012345678901234567890.0.0"}) {
    EXPECT_TRUE(IsValidSemver(v)) << v;
  }
  for (const char* v : {"", "v", "1.2.3", "vv1.2.3", "v1.2.3.1", "v01.2.3", "v1.02.3", "v1.2-beta", "v1-beta",
                        "v1.2.3-", "v1.2.3-01", "v1.2.3-a..b", "v1.2.3+", "v1.2.3+a_b", "v1.2.3 ", "v1.2.",
                        "v-1.2.3", "v1.2.3-beta+", "v1.2+b"}) {
    EXPECT_FALSE(IsValidSemver(v)) << v;
  }
}

TEST(SemverTest, Precedence) {
  struct Case {
    const char *a, *b;
    int want;
  } cases[] = {
      {"v1.2.3", "v1.2.3", 0},
      {"v1.2.3", "v1.2.4", -1},
      {"v1.10.0", "v1.9.9", 1},
      {"v1.3", "v1.3.0", 0},
      {"v2", "v2.0.0", 0},
      {"v1.2.3", "v1.2.3-beta.1", 1},
      {"v1.2.3-alpha", "v1.2.3-alpha.1", -1},
      {"v1.2.3-alpha.1", "v1.2.3-alpha.beta", -1},
      {"v1.2.3-beta.2", "v1.2.3-beta.11", -1},
      {"v1.2.3-1", "v1.2.3-a", -1},
      {"v1.2.3-B", "v1.2.3-a", -1},  // ASCII order
      {"v1.2.3+7", "v1.2.3+8", 0},    // build metadata plays no part
      {"v99999999999999999999.0.0", "v100000000000000000000.0.0", -1},
      {"v1.2.3.0", "v0.0.1", -1},  // invalid is less than any valid
      {"vbad", "v", 0},            // invalid versions are equal
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareSemver(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // The swapped call must give the negated result, so each row checks both directions.
    EXPECT_EQ(CompareSemver(c.b, c.a), -c.want) << c.b << " vs " << c.a;
  }
}

TEST(UpdateDecisionTest, OfferedVersusCurrent) {
  struct Case {
    const char *current, *offered;
    bool due;
  } cases[] = {
      {"1.2.3", "1.2.3", false},  {"1.2.3", "1.2.4", true},   {"1.2.3", "1.2.3-beta.1", false},
      {"1.2.3", "1.2.4+7", true}, {"1.2.3", "1.3", true},     {"1.2.3", "1.2", false},
      {"1.2.3", "1.2.3.1", false}, {"1.2.3", "", false},      {"1.2.3", "v1.2.4", false},
      {"1.2.3.0", "0.0.1", true}, {"1.2.3.0", "9.9.9.9", false}, {"", "anything", true},
      {"", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsUpdateDue(c.current, c.offered), c.due) << c.current << " -> " << c.offered;
  }
}

}  // namespace
}  // namespace updater
