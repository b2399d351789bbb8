#include <windows.h>

#include "site_sync/download_display.h"

namespace site_sync {

// A console answers GetConsoleMode; a pipe or a file does not.
bool StdoutIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

}  // namespace site_sync
