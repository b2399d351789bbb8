// Runs a program with the filtered token of this process's user, as a
// user's logon would start it, and passes its exit status on: under Wine
// every process otherwise runs with an administrator's full token, and the
// updater would take itself for an administrator's run. Usage:
//   run_unelevated.exe <program> [arguments...]
// The program inherits the standard handles and the environment; it ends
// with this helper (a job that kills its processes when its last handle
// closes), so that a test killing the helper kills the program too.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// The rest of this helper's own command line after its first argument.
std::wstring CommandLineAfterFirst() {
  const wchar_t* line = GetCommandLineW();
  bool quoted = false;
  for (; *line && (quoted || (*line != L' ' && *line != L'\t')); ++line) {
    if (*line == L'"') quoted = !quoted;
  }
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}

// A primary token of the filtered half when this process runs with the
// full half of a split token; else a copy of its own.
HANDLE UnelevatedToken() {
  HANDLE own = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &own)) return nullptr;
  HANDLE source = own;
  TOKEN_ELEVATION_TYPE type{};
  DWORD size = 0;
  TOKEN_LINKED_TOKEN linked{};
  if (GetTokenInformation(own, TokenElevationType, &type, sizeof type, &size) && type == TokenElevationTypeFull &&
      GetTokenInformation(own, TokenLinkedToken, &linked, sizeof linked, &size)) {
    source = linked.LinkedToken;
  }
  HANDLE primary = nullptr;
  DuplicateTokenEx(source, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary, &primary);
  if (source != own) CloseHandle(source);
  CloseHandle(own);
  return primary;
}

HANDLE InheritableStdHandle(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  if (handle && handle != INVALID_HANDLE_VALUE) SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  return handle;
}

}  // namespace

int wmain() {
  std::wstring command = CommandLineAfterFirst();
  if (command.empty()) {
    std::fprintf(stderr, "usage: run_unelevated.exe <program> [arguments...]\n");
    return 2;
  }
  HANDLE token = UnelevatedToken();
  if (!token) {
    std::fprintf(stderr, "run_unelevated: no token: error %lu\n", GetLastError());
    return 2;
  }
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (job) SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);

  STARTUPINFOW startup{sizeof startup};
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = InheritableStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = InheritableStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = InheritableStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!CreateProcessAsUserW(token, nullptr, command.data(), nullptr, nullptr, TRUE,
                            CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &process)) {
    std::fprintf(stderr, "run_unelevated: cannot start the program: error %lu\n", GetLastError());
    return 2;
  }
  if (job) AssignProcessToJobObject(job, process.hProcess);
  ResumeThread(process.hThread);
  CloseHandle(process.hThread);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  return static_cast<int>(status);
}
