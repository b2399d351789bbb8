/*
 * Prints the program's own product version and derives the current and reported versions,
 * preferring the build's version to the installer's.
 */
#include "updater/build_version.h"

#include "updater/output.h"

namespace updater {

std::string getBuildVersion(const std::string& program_path) {
  std::string version = ReadProductVersion(program_path);
  PrintLine("On build: " + version);
  return version;
}

ResolvedVersions resolveVersions(const std::string& build_version, const std::string& installer_version) {
  // Without a "+", find returns npos and substr keeps the whole text, so "0.0.0" stays as it is.
  std::string base = installer_version.substr(0, installer_version.find('+'));
  ResolvedVersions resolved;
  resolved.current = build_version.empty() ? base : build_version;
  resolved.installer_version = resolved.current + "+vdiclient";
  return resolved;
}

}  // namespace updater
