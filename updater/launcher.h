// Starts a program by name and does not wait for it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace updater {

// Looks `program` up on the executable search path (PATH, with PATHEXT on
// Windows). Relative search-path entries are never used, and a program of
// that name in the working directory blocks the start unless it is the very
// file found on the search path. The child inherits the environment and
// working directory and gets the null device as standard input, output and
// error.
base::Error StartDetached(const std::string& program, const std::vector<std::string>& arguments);

// The full path that StartDetached would run, or an error.
struct LookPathResult {
  std::string path;
  base::Error err;
};
LookPathResult LookPath(const std::string& program);

// Quotes one argument so that CommandLineToArgvW gives it back unchanged.
std::string QuoteWindowsArgument(const std::string& argument);

// Windows runs a batch file (.bat or .cmd, in any letter case) through
// cmd.exe, which reads its own meaning into some characters whatever the
// quoting: expansion (% !), commands (& | < > ( ) ^), quotes, line breaks and
// argument separators (, ; =). An error when `program` is such a file and an
// argument holds one of them; nil otherwise (.exe, .com and the rest start as
// they are). StartDetached refuses such a start on Windows.
base::Error RefuseBatchArguments(const std::string& program, const std::vector<std::string>& arguments);

// What LookPath's search rule asks of the platform (launcher_posix.cc,
// launcher_win.cc).
namespace internal {
struct SearchPath {
  std::string entries;          // the search path's value
  char separator;               // between its entries
  const char* name;             // how messages name it: "$PATH", "%PATH%"
  std::vector<std::string> extensions;  // tried in order after a name ("" for the name as it stands)
};
SearchPath SearchPathFor(const std::string& program);
// Whether `folder` names a place without the working directory's help.
bool IsAbsoluteFolder(std::string_view folder);
// `program` inside `folder`, as the platform's loader is given it.
std::string InFolder(std::string_view folder, const std::string& program);
// A file that the platform would start.
bool IsRunnable(const std::string& path);
bool SameFile(const std::string& a, const std::string& b);
}  // namespace internal

}  // namespace updater
