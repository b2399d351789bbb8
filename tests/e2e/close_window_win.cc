// Closes a top-level window by its title, as a user would with the close
// button: it posts WM_CLOSE. Before that it prints the texts of the window's
// static controls (for a message box: its message), one per line. Exits 1
// when no such window exists.
//
// With --end-session after the title it ends the window's session instead,
// as a logoff does: it sends WM_QUERYENDSESSION and, once the window agrees,
// WM_ENDSESSION, waiting for each to be handled (the window's process may
// end while it handles the second). Exits 3 when the window refuses.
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

// What the system does for each window at logoff.
int EndSession(HWND window) {
  constexpr UINT kTimeoutMs = 20000;
  const LPARAM logoff = static_cast<LPARAM>(ENDSESSION_LOGOFF);
  DWORD_PTR agreed = 0;
  if (!SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, logoff, SMTO_ABORTIFHUNG, kTimeoutMs, &agreed)) return 1;
  if (!agreed) return 3;
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, logoff, SMTO_ABORTIFHUNG, kTimeoutMs, &ignored);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const bool end_session = argc == 3 && lstrcmpW(argv[2], L"--end-session") == 0;
  if (argc != 2 && !end_session) return 2;
  HWND window = FindWindowW(nullptr, argv[1]);
  if (!window) return 1;
  EnumChildWindows(window, PrintStaticText, 0);
  std::fflush(stdout);
  if (end_session) return EndSession(window);
  return PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
}
