// POSIX executables carry their version information as a small record in a
// section of their own (see version_record_posix.cc); reading it means
// finding that record in the file the program was started from.
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "updater/build_version.h"
#include "updater/version_record.h"

namespace updater {

std::string ReadProductVersion(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return "";
  const std::string marker = VersionRecordMarker();
  // Stream the file in blocks, keeping a marker-sized overlap between them.
  std::string window;
  char block[64 * 1024];
  while (file.read(block, sizeof block) || file.gcount() > 0) {
    window.append(block, static_cast<size_t>(file.gcount()));
    size_t at = window.find(marker);
    if (at != std::string::npos) {
      // The value runs to the next NUL; read on if it is not in the window yet.
      std::string rest = window.substr(at + marker.size());
      char c;
      while (rest.find('\0') == std::string::npos && rest.size() < 256 && file.get(c)) rest += c;
      size_t nul = rest.find('\0');
      return nul == std::string::npos ? "" : rest.substr(0, nul);
    }
    if (window.size() > marker.size()) window.erase(0, window.size() - marker.size());
  }
  return "";
}

std::string OwnModulePath() {
  std::string buffer(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0) return "";
  buffer.resize(static_cast<size_t>(n));
  return buffer;
}

}  // namespace updater
