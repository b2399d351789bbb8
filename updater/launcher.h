// Starts a program by name and does not wait for it.
#pragma once

#include <string>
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

}  // namespace updater
