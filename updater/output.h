// The program's own diagnostic output. A GUI-subsystem process often has no
// standard streams, so write failures are ignored.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/error.h"

namespace updater {

// Writes `line` and a newline to standard output (base::WriteLine). The
// run's log gets the same line.
void PrintLine(const std::string& line);

// A modal message box with one OK button and no owner (on POSIX builds the
// caption and text go to standard error, control characters escaped as in
// the log). The box shows at most kMessageBoxMaxBytes of the text; the log
// keeps up to a whole log entry.
void ShowMessageBox(const std::string& text, const std::string& caption);

// About thirty lines of a box: more is no longer read, only scrolled past.
inline constexpr std::size_t kMessageBoxMaxBytes = 2048;
// What a message box shows of `text`: at most kMessageBoxMaxBytes, and
// "… (N bytes cut)" when that is not all of it.
std::string MessageBoxText(const std::string& text);

// Entries of the run's log for what is not printed on the standard streams.
// One line per box: newlines in the text are escaped by the log.
void LogMessageBox(const std::string& text, const std::string& caption);
// The installer start: program, arguments as the command line carries them,
// and whether the start succeeded.
void LogInstallerStart(const std::string& program, const std::vector<std::string>& arguments,
                       const base::Error& err);

}  // namespace updater
