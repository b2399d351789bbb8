#include "progressloadingwindow/end_requests_posix.h"

#include <pthread.h>
#include <signal.h>

#include <system_error>
#include <thread>
#include <utility>

namespace progressloadingwindow {
namespace {

sigset_t EndSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, signal);
  return set;
}

// Where the requests go; one per process, never destroyed, since its
// waiting thread outlives main().
struct Router {
  std::mutex mu;
  bool watching = false;
  EndBeforeWindow before_window;
  internal::CloseRequest* window = nullptr;
  bool ignoring = false;
};

Router& TheRouter() {
  static Router* router = new Router;
  return *router;
}

// The signal's own effect: this thread takes it the default way.
[[noreturn]] void EndAsTheSignalWould(int signal) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal, &default_action, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  raise(signal);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  // Not reached: the signal ends the process once unblocked.
  for (;;) pause();
}

void Route(int signal) {
  Router& router = TheRouter();
  // Held while the handler runs, so that no window opens meanwhile.
  std::lock_guard lock(router.mu);
  if (router.window) {
    router.window->Request();
  } else if (router.ignoring) {
    return;
  } else if (router.before_window) {
    router.before_window(signal);
  } else {
    EndAsTheSignalWould(signal);
  }
}

[[noreturn]] void TakeRequests() {
  const sigset_t set = EndSignals();
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) == 0) Route(signal);
  }
}

// Called with the router's mutex held.
bool StartWatching(Router& router) {
  if (router.watching) return true;
  const sigset_t set = EndSignals();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &set, &previous);
  try {
    std::thread(TakeRequests).detach();
  } catch (const std::system_error&) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return false;
  }
  router.watching = true;
  return true;
}

}  // namespace

bool WatchEndRequests(EndBeforeWindow before_window) {
  Router& router = TheRouter();
  std::lock_guard lock(router.mu);
  router.before_window = std::move(before_window);
  return StartWatching(router);
}

namespace internal {

bool CloseRequest::WaitFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  return requested_cv_.wait_for(lock, timeout, [this] { return requested_; });
}

void CloseRequest::Request() {
  {
    std::lock_guard lock(mu_);
    requested_ = true;
  }
  requested_cv_.notify_all();
}

ScopedWindowTakesEndRequests::ScopedWindowTakesEndRequests(CloseRequest* request, bool ignore_afterwards)
    : ignore_afterwards_(ignore_afterwards) {
  Router& router = TheRouter();
  std::lock_guard lock(router.mu);
  StartWatching(router);
  router.window = request;
}

ScopedWindowTakesEndRequests::~ScopedWindowTakesEndRequests() {
  Router& router = TheRouter();
  std::lock_guard lock(router.mu);
  router.window = nullptr;
  if (!ignore_afterwards_) return;
  router.ignoring = true;
  // Ignored signals are dropped when sent, even while blocked.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &ignore, nullptr);
}

}  // namespace internal
}  // namespace progressloadingwindow
