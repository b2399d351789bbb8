/*
 * Sends the program's lines to standard output and the run's log, and words the log entries for
 * message boxes and installer starts.
 */
#include "updater/output.h"

#include "base/std_stream.h"
#include "runlog/run_log.h"
#include "updater/launcher.h"

namespace updater {

void PrintLine(const std::string& line) {
  base::WriteLine(base::StdStream::kOut, line);
  runlog::Write(line);
}

std::string MessageBoxText(const std::string& text) { return runlog::CapText(text, kMessageBoxMaxBytes); }

void LogMessageBox(const std::string& text, const std::string& caption) {
  runlog::Write("message box \"" + caption + "\": " + text);
}

// A null `err` means the start succeeded. Arguments are quoted but the program stands as given:
// `msiexec /i "C:\A B\x.msi": started`.
void LogInstallerStart(const std::string& program, const std::vector<std::string>& arguments,
                       const base::Error& err) {
  std::string command = program;
  for (const std::string& argument : arguments) command += " " + QuoteWindowsArgument(argument);
  runlog::Write("installer start: " + command + (err ? ": failed: " + err->Message() : ": started"));
}

}  // namespace updater
