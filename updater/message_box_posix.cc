#include <cstdio>

#include "updater/output.h"

namespace updater {

void ShowMessageBox(const std::string& text, const std::string& caption) {
  LogMessageBox(text, caption);
  std::string line = caption + ": " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace updater
