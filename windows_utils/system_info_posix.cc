/*
 * Answers both system queries from uname, leaving the text format to FormatOSVersion.
 */
#include <sys/utsname.h>

#include <cstdlib>
#include <string_view>

#include "windows_utils/system_info.h"

namespace windows_utils {

bool IsArm64() {
  utsname name{};
  if (uname(&name) != 0) return false;
  std::string_view machine = name.machine;
  return machine == "aarch64" || machine == "arm64";
}

std::string OSVersionString() {
  // The kernel release "major.minor.patch-..." stands in for Windows'
  // major, minor and build numbers.
  std::uint32_t parts[3] = {0, 0, 0};
  utsname name{};
  if (uname(&name) == 0) {
    const char* p = name.release;
    for (auto& part : parts) {
      char* end = nullptr;
      // "6.8.0-45" gives 6, 8 and 0. Parsing stops at the first part without digits or without a
      // dot after it, and the remaining parts stay 0.
      unsigned long value = std::strtoul(p, &end, 10);
      if (end == p) break;
      part = static_cast<std::uint32_t>(value);
      if (*end != '.') break;
      p = end + 1;
    }
  }
  return FormatOSVersion(parts[0], parts[1], parts[2]);
}

}  // namespace windows_utils
