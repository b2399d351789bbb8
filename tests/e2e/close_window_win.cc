// Closes a top-level window by its title, as a user would with the close
// button: it posts WM_CLOSE. Before that it prints the texts of the window's
// static controls (for a message box: its message), one per line. Exits 1
// when no such window exists.
#include <windows.h>

#include <cstdio>

namespace {

BOOL CALLBACK PrintStaticText(HWND child, LPARAM) {
  wchar_t class_name[32] = {};
  GetClassNameW(child, class_name, 32);
  if (lstrcmpiW(class_name, L"Static") == 0) {
    wchar_t text[1024] = {};
    if (GetWindowTextW(child, text, 1024) > 0) {
      char utf8[4096] = {};
      WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr);
      std::printf("%s\n", utf8);
    }
  }
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  HWND window = FindWindowW(nullptr, argv[1]);
  if (!window) return 1;
  EnumChildWindows(window, PrintStaticText, 0);
  std::fflush(stdout);
  return PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
}
