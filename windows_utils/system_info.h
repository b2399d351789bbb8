// Facts about the running system that the manifest request reports. Neither
// query fails: they fall back to false and to zeros.
#pragma once

#include <cstdint>
#include <string>

namespace windows_utils {

// True when the machine's native processor is ARM64, also for this x64
// process running emulated there.
bool IsArm64();

// "packed.major.minor.build", where packed is the legacy packed version
// value: build in the high 16 bits, minor in the next byte, major in the low
// byte (unsigned 32-bit arithmetic).
std::string OSVersionString();

// The formatting behind OSVersionString, for given numbers.
std::string FormatOSVersion(std::uint32_t major, std::uint32_t minor, std::uint32_t build);

}  // namespace windows_utils
