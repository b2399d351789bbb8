// Starting the window's task on a thread of its own, for both platforms'
// ShowMainWindow.
#pragma once

#include <memory>

#include "progressloadingwindow/progress_window.h"

namespace progressloadingwindow {

enum class TaskThread { kDetached, kJoined };

// Runs `task` with `window` on a new thread, left to run alone or waited for.
// When the system refuses the thread, calls the options' task_not_started
// on this thread instead (unset: puts the error on the status line, in the
// error state). Never throws.
void StartTask(Task task, const std::shared_ptr<ProgressLoadingWindow>& window, const WindowOptions& options,
               TaskThread thread);

}  // namespace progressloadingwindow
