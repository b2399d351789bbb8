// The program's start: the command line, the updater's start-up (build
// string, channels, locale, proxy policy), then the sync or the status.
#pragma once

#include <string>
#include <vector>

namespace site_sync {

// `arguments` begins with the program's name. Returns the exit status.
int Main(const std::vector<std::string>& arguments);

}  // namespace site_sync
