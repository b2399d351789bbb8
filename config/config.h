// Build configuration: the build-time string and the two fields split out of
// it at start-up.
#pragma once

#include <string>

namespace config {

// Fixed at build time; in the shipped build "prod,26.43.5829+vdiclient".
extern const std::string PlatformAndInstallerVersion;
// "dev" until the start-up split sets it.
extern std::string Platform;
// "0.0.0" until the start-up split sets it; the update check rewrites it once.
extern std::string InstallerVersion;

// The start-up split: the first field of PlatformAndInstallerVersion becomes
// Platform, the second InstallerVersion; an empty string changes nothing.
void Init();

// The split itself, for a given build string.
void SplitBuildString(const std::string& build_string, std::string& platform,
                      std::string& installer_version);

}  // namespace config
