#include <cstdio>

#include "base/visible_text.h"
#include "updater/output.h"

namespace updater {

// The text may come from a server: escaped, so that it cannot move the
// cursor, set the terminal's title or forge further lines.
void ShowMessageBox(const std::string& text, const std::string& caption) {
  LogMessageBox(text, caption);
  std::string line = base::EscapeControls(caption) + ": " + base::EscapeControls(MessageBoxText(text)) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace updater
