// The system's requests to end the process, on POSIX: SIGINT (an interrupt
// at the terminal), SIGTERM (a termination, as at logoff and shutdown) and
// SIGHUP (the terminal or the session hung up).
//
// They never reach a signal handler, whose run a sanitizer may put off until
// the thread that got the signal does something else (or, when that thread
// ends, forever). Instead they are blocked in every thread and one thread of
// their own takes them with sigwait(), so none is lost or delayed:
//  - while a window is open, a request closes it as its close button would;
//  - once a window has closed with process_ends_after_close, requests are
//    ignored for good;
//  - otherwise the handler given to WatchEndRequests runs (on the waiting
//    thread), or without one the signal ends the process as it always did.
//
// A request is one sent to the process, as every sender outside it sends
// them; a signal raised at one thread of this program (pthread_kill) stays
// pending at that thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace progressloadingwindow {

// Called with the signal's number for a request that comes while no window
// is open. It may end the process.
using EndBeforeWindow = std::function<void(int signal)>;

// Starts taking the requests, once per process (a later call only replaces
// the handler). Called before any other thread exists: threads inherit the
// blocked signals from the thread that starts them, and a thread started
// earlier would take a request the default way. Returns false when the
// waiting thread cannot be started; the signals then keep their effect.
bool WatchEndRequests(EndBeforeWindow before_window);

namespace internal {

// How the waiting thread tells a window's loop to end.
class CloseRequest {
 public:
  // Waits at most `timeout`; true once a close was requested.
  bool WaitFor(std::chrono::milliseconds timeout);
  void Request();

 private:
  std::mutex mu_;
  std::condition_variable requested_cv_;
  bool requested_ = false;
};

// Sends the requests to `request` for the life of this object; afterwards
// they are ignored for good when `ignore_afterwards`, and handled as before
// the window otherwise. Starts the waiting thread when nobody did.
class ScopedWindowTakesEndRequests {
 public:
  ScopedWindowTakesEndRequests(CloseRequest* request, bool ignore_afterwards);
  ~ScopedWindowTakesEndRequests();
  ScopedWindowTakesEndRequests(const ScopedWindowTakesEndRequests&) = delete;
  ScopedWindowTakesEndRequests& operator=(const ScopedWindowTakesEndRequests&) = delete;

 private:
  const bool ignore_afterwards_;
};

}  // namespace internal
}  // namespace progressloadingwindow
