// The small progress window shown while an update is fetched: one line of
// status text above a progress bar. ShowMainWindow owns the window's thread
// and message loop; the task it starts drives the window from another thread,
// directly and as the download's RunStep.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "checklist/run_step.h"

#ifdef _WIN32
struct HWND__;
#endif

namespace progressloadingwindow {

#ifdef _WIN32
// The Win32 window handle type (HWND) without pulling <windows.h> in here.
using WindowHandle = HWND__*;
#else
// In the terminal there is no window system; the handle only tells whether
// the display is still open (non-null) or closed (null).
using WindowHandle = const void*;
#endif

class ProgressLoadingWindow;

// The work that runs beside the window. It shares the window with
// ShowMainWindow and may go on using it after ShowMainWindow has returned.
using Task = std::function<void(std::shared_ptr<ProgressLoadingWindow>)>;

// The task's own failure when its thread cannot be started (the system is out
// of threads or memory): called on the window's thread in its place, with the
// error, before the loop runs as usual. It may end the process.
using TaskNotStarted = std::function<void(const std::shared_ptr<ProgressLoadingWindow>&, const base::Error&)>;

struct WindowOptions {
  // Unset: the error is shown on the status line, in the error state.
  TaskNotStarted task_not_started;
  // For a caller that ends the process once the window has closed: requests
  // to end the process (POSIX: SIGINT, SIGTERM, SIGHUP) are ignored from the
  // window's close on, rather than handled as before the window, so that a
  // second close cannot cut the ending short. Changes nothing on Windows.
  bool process_ends_after_close = false;
};

// Builds the window on the calling thread, starts `task` in the background
// once the window and its controls exist, and runs the message loop until the
// window is closed. Returns the loop's exit code (0 when the window was
// closed), after cancelling the window's Context. Never waits for the task.
// On Windows, when no window can be made, the task still runs (its setters
// then do nothing) and -1 is returned once it has finished; -1 also when
// GetMessageW fails.
int ShowMainWindow(Task task, const WindowOptions& options = {});

#ifdef _WIN32
// What ends the run when the session ends (logoff, shutdown) while a window
// is open: called on the window's thread when WM_ENDSESSION says that the
// session ends, after the window's Context is cancelled. The system may end
// the process as soon as the window procedure returns, so the handler
// finishes the run itself (its outcome, its temporary files) and may end the
// process; when it returns, or without one, the window closes as its close
// button would. Set at start-up, before any window.
void SetSessionEndHandler(std::function<void()> handler);
#endif

class ProgressLoadingWindow final : public checklist::RunStep {
 public:
  class TopLevel;
  class StatusText;
  class ProgressBar;

  ProgressLoadingWindow(std::unique_ptr<TopLevel> wnd, std::unique_ptr<StatusText> message,
                        std::unique_ptr<ProgressBar> progressBar, base::ContextPtr context);
  ~ProgressLoadingWindow() override;
  ProgressLoadingWindow(const ProgressLoadingWindow&) = delete;
  ProgressLoadingWindow& operator=(const ProgressLoadingWindow&) = delete;

  // RunStep. Every operation below is meant for the task's thread, is safe
  // while the window's thread runs its loop, and changes nothing once the
  // window is gone (SetLocalizedMessage still prints its "M" line).
  void SetLocalizedMessage(const std::string& key, const checklist::OptionalParams& params) override;
  void SetProgressPercentage(std::int8_t percent) override;
  void SetState(const checklist::StepState& state) override;

  // The top-level window; null before creation and after destruction.
  WindowHandle Hwnd() const;
  void SetTitle(const std::string& text);
  // Plain text for the status line; not looked up, not printed.
  void SetMessage(const std::string& text);

  // Cancelled when the message loop has ended; the task hands it to the download.
  const base::ContextPtr& Context() const { return context_; }

#ifdef _WIN32
  // For tests: the child controls, to inspect and subclass them.
  WindowHandle MessageHwnd() const;
  WindowHandle ProgressBarHwnd() const;
#endif

 private:
  // The platform glue (window procedure or terminal drawing) in the
  // platform file, which builds and reaches into the parts below.
  friend struct WindowSystem;

  // The bar's visual states, numbered as the Win32 progress control's PBST_*.
  enum class BarState { kNormal = 1, kError = 2, kPaused = 3 };

  // How the status line lays out its text: a catalog message in Arabic or
  // Hebrew reads right to left, everything else left to right.
  enum class TextDirection { kLeftToRight, kRightToLeft };

  // Writes "M <text>" to standard output, ignoring write errors.
  void PrintMessageLine(const std::string& text);
  // Puts `text` on the status line, laid out in `direction`.
  void ShowText(const std::string& text, TextDirection direction);

  // The bar operations the setters are made of; each platform file draws
  // them, and each does nothing once the window is gone.
  void MarqueeOn();
  void MarqueeOff();
  void SetPosition(unsigned position);
  void SetBarState(BarState state);

  std::unique_ptr<TopLevel> wnd_;
  std::unique_ptr<StatusText> message_;
  std::unique_ptr<ProgressBar> progressBar_;
  base::ContextPtr context_;
};

}  // namespace progressloadingwindow
