/*
 * Reports the process's elevation, unless a build switch fixes the answer at false.
 */
#include "updater/run_elevation.h"

#include "windows_utils/elevation_win.h"

namespace updater {

bool RunIsElevated() {
#if QX_TEST_RUN_NOT_ELEVATED
  return false;
#else
  return windows_utils::IsElevated();
#endif
}

}  // namespace updater
