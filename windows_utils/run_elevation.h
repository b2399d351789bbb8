// Whether this run has an administrator's full rights: what decides where an
// elevated run keeps its packages and whether it may start a package that
// installs per machine.
#pragma once

namespace windows_utils {

// Windows: the process token is elevated (IsElevated), except in a build
// made with UPDATER_TEST_RUN_NOT_ELEVATED, where no run is: Wine runs every
// program elevated, and the end-to-end tests must show a standard user's
// run there. Elsewhere: false; nothing there installs with full rights.
bool RunIsElevated();

}  // namespace windows_utils
