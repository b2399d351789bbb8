// For tests: holds the installer task at the moments around the installer
// start, so that a test can close the window at each of them.
#pragma once

#include <functional>

#include "base/context.h"

namespace updater {

enum class InstallerStartMoment {
  kBeforeTheStart,  // the package is saved; the process-ending lock is not taken yet
  kAfterTheStart,   // the installer has started; its start is not recorded yet
  kAfterTheRecord,  // the start is recorded; the outcome and the end follow
};

// Called on the task's thread at each moment with the window's Context;
// empty (the default): the task goes straight on. Set before the task runs.
using InstallerStartPause = std::function<void(InstallerStartMoment moment, const base::Context& window_context)>;
void SetInstallerStartPauseForTesting(InstallerStartPause pause);

}  // namespace updater
