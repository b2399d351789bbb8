#include "config/config.h"

#include <cstddef>

#ifndef QX_BUILD_STRING
#error "QX_BUILD_STRING must be defined by the build"
#endif

namespace config {

const std::string PlatformAndInstallerVersion = QX_BUILD_STRING;
std::string Platform = "dev";
std::string InstallerVersion = "0.0.0";

void SplitBuildString(const std::string& build_string, std::string& platform,
                      std::string& installer_version) {
  if (build_string.empty()) return;
  std::size_t comma = build_string.find(',');
  platform = build_string.substr(0, comma);
  if (comma == std::string::npos) return;  // refused at configure time; keep the default
  std::size_t next = build_string.find(',', comma + 1);
  installer_version = build_string.substr(comma + 1, next == std::string::npos ? next : next - comma - 1);
}

void Init() { SplitBuildString(PlatformAndInstallerVersion, Platform, InstallerVersion); }

}  // namespace config
