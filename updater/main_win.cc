#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/utf.h"
#include "installer_utils/unfinished_downloads.h"
#include "progressloadingwindow/progress_window.h"
#include "updater/entry.h"
#include "updater/run_outcome.h"
#include "updater/standard_streams.h"

namespace {

// The argument list as the process was started with it. A blank command
// line gives an empty list (CommandLineToArgvW would invent the module path).
std::vector<std::string> ArgumentList() {
  std::vector<std::string> arguments;
  const wchar_t* command_line = GetCommandLineW();
  std::wstring_view view = command_line ? command_line : L"";
  if (view.find_first_not_of(L" \t") == std::wstring_view::npos) return arguments;
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(command_line, &count);
  if (!argv) return arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(base::Narrow(argv[i]));
  LocalFree(argv);
  return arguments;
}

// The session ends (logoff, shutdown) while the download's window is open:
// the run ends as a close of the window ends it, before the system ends the
// process.
void EndWithTheSession() {
  updater::RecordOutcomeUnlessSet(updater::WindowClosedOutcome());
  installer_utils::RemoveUnfinishedDownloads();
  std::_Exit(updater::FinishRun(0));
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  updater::PrepareStandardStreams();
  progressloadingwindow::SetSessionEndHandler(EndWithTheSession);
  updater::InitProcess();
  int status = updater::Main(ArgumentList());
  // The download task may still be running beside us; end the process now
  // rather than run static destructors under its feet. Nothing is left to
  // flush: the program's lines go straight to their descriptors, and a flush
  // here could wait for a stream that the task holds, blocked in a write.
  // The end of the session may have ended the run first.
  std::_Exit(updater::FinishRun(status));
}
