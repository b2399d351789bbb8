// Whether this run may start an installer that needs elevation.
#pragma once

namespace updater {

// Windows: the process token is elevated (windows_utils::IsElevated), except
// in a build made with UPDATER_TEST_RUN_NOT_ELEVATED, where no run is: Wine
// runs every program elevated, and the end-to-end tests must show the
// standard user's case there. Elsewhere: false; no package there needs it
// (their context is unknown), so only a record of a refused start that a
// test wrote is held against a run.
bool RunIsElevated();

}  // namespace updater
