// The program's own product version and the versions it reports.
#pragma once

#include <string>

namespace updater {

// The "ProductVersion" text of the version information in the file at
// `path`, or "" when it cannot be had.
std::string ReadProductVersion(const std::string& path);

// Reads the program's own product version from `program_path` and prints
// the "On build:" line.
std::string getBuildVersion(const std::string& program_path);

struct ResolvedVersions {
  std::string current;            // compared with the offered version
  std::string installer_version;  // reported to the manifest service
};
// The current version is the build version, or else the installer version's
// part before "+"; the reported one is that followed by "+vdiclient".
ResolvedVersions resolveVersions(const std::string& build_version, const std::string& installer_version);

// The path of the running executable, for a process started without arguments.
std::string OwnModulePath();

}  // namespace updater
