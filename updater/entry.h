// The program's entry point, shared by the Windows and POSIX mains.
#pragma once

#include <string>
#include <vector>

namespace updater {

// The whole run, in order, and the end of the process with the run's exit
// status: the process-wide values (build configuration, channel table), the
// administrators' policies, the cache folder and the run's log (after the
// random wait when one is due), the catalogs, the flags, the own version,
// the update check and what follows from it.
// `arguments` is the whole argument list, the program's path first (it may
// be empty: then there are no flags and the own module is read).
[[noreturn]] void Main(const std::vector<std::string>& arguments);

}  // namespace updater
