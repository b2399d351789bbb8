/*
 * Launches the task on a new thread and turns a failed launch into an error for the callback or,
 * without one, the window.
 */
#include "progressloadingwindow/task_thread.h"

#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace progressloadingwindow {

void StartTask(Task task, const std::shared_ptr<ProgressLoadingWindow>& window, const WindowOptions& options,
               TaskThread thread) {
  base::Error err;
  try {
    // std::thread copies `window`, so the detached task keeps its own reference after the caller's
    // is gone.
    std::thread started(std::move(task), window);
    if (thread == TaskThread::kJoined) {
      started.join();
    } else {
      started.detach();
    }
    return;
  } catch (const std::system_error& e) {
    err = base::NewError(std::string("could not start a thread for the task: ") + e.what());
  }
  if (options.task_not_started) {
    options.task_not_started(window, err);
    return;
  }
  window->SetMessage(base::ErrorText(err));
  window->SetState(checklist::kStepStateError);
}

}  // namespace progressloadingwindow
