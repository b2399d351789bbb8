// The program's entry point, shared by the Windows and POSIX mains.
#pragma once

#include <string>
#include <vector>

namespace updater {

// Sets up the process-wide values once, in order: the build configuration
// split, the channel table, the cache folder, the catalogs and the UI-locale
// provider.
void InitProcess();

// Parses the flags and runs the update check; returns the exit status after
// writing it to the run's log.
// `arguments` is the whole argument list, the program's path first (it may
// be empty: then there are no flags and the own module is read).
int Main(const std::vector<std::string>& arguments);

}  // namespace updater
