/*
 * Answers from IsElevated, or a fixed false in the test build.
 */
#include "windows_utils/run_elevation.h"

#include "windows_utils/elevation_win.h"

namespace windows_utils {

bool RunIsElevated() {
#if QX_TEST_RUN_NOT_ELEVATED
  return false;
#else
  return IsElevated();
#endif
}

}  // namespace windows_utils
