// The program's own diagnostic output. A GUI-subsystem process often has no
// standard streams, so write failures are ignored.
#pragma once

#include <string>

namespace updater {

// Writes `line` and a newline to standard output, and flushes.
void PrintLine(const std::string& line);

// A modal message box with one OK button and no owner (on POSIX builds the
// caption and text go to standard error).
void ShowMessageBox(const std::string& text, const std::string& caption);

}  // namespace updater
