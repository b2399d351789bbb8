// Stands in for a program that must not run (a planted msiexec.exe), or for
// Windows Installer itself: when it runs, it appends its command line to the
// file named by QX_RECORD_FILE. When QX_HOLD_FILE names a file, it then keeps
// running until that file exists (at most two minutes), like an installer
// that is still at work.
#include <windows.h>

#include <cstdio>

int wmain() {
  wchar_t path[MAX_PATH];
  if (!GetEnvironmentVariableW(L"QX_RECORD_FILE", path, MAX_PATH)) return 1;
  FILE* file = _wfopen(path, L"a");
  if (!file) return 1;
  fwprintf(file, L"%ls\n", GetCommandLineW());
  fclose(file);
  wchar_t hold[MAX_PATH];
  if (GetEnvironmentVariableW(L"QX_HOLD_FILE", hold, MAX_PATH)) {
    for (int waited = 0; waited < 1200 && GetFileAttributesW(hold) == INVALID_FILE_ATTRIBUTES; ++waited) Sleep(100);
  }
  return 0;
}
