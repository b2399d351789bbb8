/*
 * Builds the version text that the platform queries share.
 */
#include "windows_utils/system_info.h"

namespace windows_utils {

std::string FormatOSVersion(std::uint32_t major, std::uint32_t minor, std::uint32_t build) {
  // Major and minor must stay below 256 to keep to their bytes.
  std::uint32_t packed = (build << 16) | (minor << 8) | major;
  return std::to_string(packed) + "." + std::to_string(major) + "." + std::to_string(minor) + "." +
         std::to_string(build);
}

}  // namespace windows_utils
