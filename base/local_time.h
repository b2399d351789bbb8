// Instants as local time, the way every line the program writes shows them.
#pragma once

#include <ctime>
#include <string>

namespace base {

// `t` broken down in local time, and in UTC.
std::tm LocalTime(std::time_t t);
std::tm UtcTime(std::time_t t);

// "2026-12-15T09:30:12+01:00": `t` in local time with its offset east of UTC.
std::string LocalTimestamp(std::time_t t);

// "2026-12-15T09:30:12+01:00" from the local time and its offset east of UTC.
std::string FormatTimestamp(const std::tm& local, long utc_offset_seconds);

// The offset east of UTC, in seconds, of `local` against `utc`, both broken
// down from the same instant.
long UtcOffsetSeconds(const std::tm& local, const std::tm& utc);

}  // namespace base
