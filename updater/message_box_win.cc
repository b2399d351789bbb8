#include <windows.h>

#include "base/utf.h"
#include "updater/output.h"

namespace updater {

void ShowMessageBox(const std::string& text, const std::string& caption) {
  LogMessageBox(text, caption);
  MessageBoxW(nullptr, base::Widen(MessageBoxText(text)).c_str(), base::Widen(caption).c_str(), MB_OK);
}

}  // namespace updater
