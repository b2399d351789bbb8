#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "base/utf.h"
#include "progressloadingwindow/progress_window.h"
#include "updater/entry.h"
#include "updater/fetch_installer.h"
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

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  updater::PrepareStandardStreams();
  // The session's end ends the run before the system ends the process.
  progressloadingwindow::SetSessionEndHandler(updater::EndWithTheSession);
  // Ends the process itself, with the run's exit status.
  updater::Main(ArgumentList());
}
