/*
 * Reports every run as not elevated, without asking the system.
 */
#include "windows_utils/run_elevation.h"

namespace windows_utils {

bool RunIsElevated() { return false; }

}  // namespace windows_utils
