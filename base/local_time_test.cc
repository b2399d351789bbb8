/*
 * Tests the offset and the text in two ways: from hand-made local and UTC fields, which need no
 * time zone setting, and from instants under a TZ value set for each case. The second way is left
 * out on Windows, as it uses the POSIX calls setenv() and unsetenv().
 */
#include "base/local_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace base {
namespace {

// Takes the year and month as people write them; std::tm counts years from 1900 and months from 0.
std::tm Tm(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}


TEST(LocalTimeTest, TimestampCarriesTheLocalTimeAndItsUtcOffset) {
  struct Case {
    const char* name;
    std::tm local, utc;
    const char* expected;
  } cases[] = {
      {"an hour east", Tm(2026, 12, 15, 9, 30, 12), Tm(2026, 12, 15, 8, 30, 12), "2026-12-15T09:30:12+01:00"},
      {"UTC itself", Tm(2026, 1, 2, 3, 4, 5), Tm(2026, 1, 2, 3, 4, 5), "2026-01-02T03:04:05+00:00"},
      {"half hour east, local date ahead", Tm(2026, 12, 15, 3, 30, 0), Tm(2026, 12, 14, 22, 0, 0),
       "2026-12-15T03:30:00+05:30"},
      {"west, UTC already in the next year", Tm(2026, 12, 31, 19, 0, 0), Tm(2027, 1, 1, 0, 0, 0),
       "2026-12-31T19:00:00-05:00"},
      {"half hour west", Tm(2026, 3, 1, 0, 10, 0), Tm(2026, 3, 1, 3, 40, 0), "2026-03-01T00:10:00-03:30"},
      {"fourteen hours east across a leap day", Tm(2028, 3, 1, 10, 0, 0), Tm(2028, 2, 29, 20, 0, 0),
       "2028-03-01T10:00:00+14:00"},
  };
  // Crossing a year shows why whole dates are counted: 19:00 on 31 December against 00:00 on 1
  // January is -18000 seconds, so -05:00.
  for (const Case& c : cases) {
    EXPECT_EQ(FormatTimestamp(c.local, UtcOffsetSeconds(c.local, c.utc)), c.expected) << c.name;
  }
}

#ifndef _WIN32
// Sets the TZ variable for one scope.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    // Copied, since setenv() may overwrite the text that getenv() points to.
    if (const char* old = std::getenv("TZ")) previous_ = old;
    setenv("TZ", zone, 1);
    // localtime_r() need not read TZ again by itself.
    tzset();
  }
  ~ScopedTimeZone() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      // An unset TZ differs from an empty one, so it is removed again.
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> previous_;
};

// POSIX zones count west as positive, so EST5 gives -05:00 and IST-5:30 gives +05:30.
TEST(LocalTimeTest, AnInstantIsWrittenInTheZoneOfTheMachine) {
  struct Case {
    const char* zone;
    std::time_t instant;
    const char* expected;
  } cases[] = {
      {"UTC0", 0, "1970-01-01T00:00:00+00:00"},
      {"EST5", 0, "1969-12-31T19:00:00-05:00"},
      {"IST-5:30", 1765900000, "2025-12-16T21:16:40+05:30"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1782000000, "2026-06-21T02:00:00+02:00"},
  };
  for (const Case& c : cases) {
    // Restored at the end of each pass, before the next zone is set.
    ScopedTimeZone zone(c.zone);
    EXPECT_EQ(LocalTimestamp(c.instant), c.expected) << c.zone;
  }
}
#endif

}  // namespace
}  // namespace base
