// The version record of POSIX builds: the marker, then the product version,
// then a NUL. Only the executable itself carries a record.
#pragma once

#include <string>

namespace updater {

// Built at run time so that the marker's bytes appear in the file only
// inside the record itself.
inline std::string VersionRecordMarker() {
  std::string marker = "QXVERSIONINFO";
  marker += '\x01';
  marker += "ProductVersion=";
  return marker;
}

}  // namespace updater
