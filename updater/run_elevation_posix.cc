/*
 * On POSIX builds the answer is fixed: no run counts as elevated.
 */
#include "updater/run_elevation.h"

namespace updater {

bool RunIsElevated() { return false; }

}  // namespace updater
