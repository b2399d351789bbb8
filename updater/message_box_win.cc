#include <windows.h>

#include "base/utf.h"
#include "base/visible_text.h"
#include "updater/output.h"

namespace updater {

void ShowMessageBox(const std::string& text, const std::string& caption) {
  LogMessageBox(text, caption);
  // The text may come from a server: escaped, so that it cannot reorder
  // what the reader sees or forge further lines.
  MessageBoxW(nullptr, base::Widen(base::EscapeControls(MessageBoxText(text))).c_str(),
              base::Widen(base::EscapeControls(caption)).c_str(), MB_OK);
}

}  // namespace updater
