// Stands in for a program that must not run (a planted msiexec.exe): when it
// does run, it appends its command line to the file named by QX_RECORD_FILE.
#include <windows.h>

#include <cstdio>

int wmain() {
  wchar_t path[MAX_PATH];
  if (!GetEnvironmentVariableW(L"QX_RECORD_FILE", path, MAX_PATH)) return 1;
  FILE* file = _wfopen(path, L"a");
  if (!file) return 1;
  fwprintf(file, L"%ls\n", GetCommandLineW());
  fclose(file);
  return 0;
}
