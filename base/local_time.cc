/*
 * Breaks an instant down into local and UTC fields, counts both as seconds on one calendar and
 * subtracts them to get the offset, which therefore follows daylight saving at that instant.
 */
#include "base/local_time.h"

#include <cstdio>
#include <cstdlib>

namespace base {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (month 1 to 12).
long DaysFromCivil(long year, long month, long day) {
  // The year starts in March here, which puts a leap day last; January 1970 counts as part of
  // 1969.
  year -= month <= 2;
  // Rounds down for negative years too: -1 gives era -1, not 0.
  const long era = (year >= 0 ? year : year - 399) / 400;
  const long year_of_era = year - era * 400;
  // 1 March gives day 0, and 1 January gives (153 * 10 + 2) / 5 = 306.
  const long day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const long day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // 1970-01-01 gives 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + day_of_era - 719468;
}

long SecondsOf(const std::tm& t) {
  return DaysFromCivil(t.tm_year + 1900L, t.tm_mon + 1L, t.tm_mday) * 86400L + t.tm_hour * 3600L +
         t.tm_min * 60L + t.tm_sec;
}

}  // namespace

// The C library's thread-safe forms differ in name and argument order.
std::tm LocalTime(std::time_t t) {
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &t);
#else
  localtime_r(&t, &local);
#endif
  return local;
}

std::tm UtcTime(std::time_t t) {
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &t);
#else
  gmtime_r(&t, &utc);
#endif
  return utc;
}

std::string LocalTimestamp(std::time_t t) {
  const std::tm local = LocalTime(t);
  return FormatTimestamp(local, UtcOffsetSeconds(local, UtcTime(t)));
}

std::string FormatTimestamp(const std::tm& local, long utc_offset_seconds) {
  const char sign = utc_offset_seconds < 0 ? '-' : '+';
  // The sign is written apart, so -12600 becomes 12600 and prints as -03:30.
  const long offset = std::labs(utc_offset_seconds);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, sign, offset / 3600,
                offset % 3600 / 60);
  return text;
}

long UtcOffsetSeconds(const std::tm& local, const std::tm& utc) { return SecondsOf(local) - SecondsOf(utc); }

}  // namespace base
