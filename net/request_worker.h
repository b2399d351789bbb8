// Runs the blocking calls of one request on a thread of its own, one job at a
// time, so that the caller can stop waiting when its context is cancelled
// while the job goes on alone. The thread outlives the worker when a job is
// still running at its destruction.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "base/context.h"
#include "base/error.h"

namespace net {

class RequestWorker {
 public:
  // Starts the worker's thread. A thread that cannot be created (the system
  // is out of threads or memory) is the request's error, not an abort.
  static std::unique_ptr<RequestWorker> Start(base::Error& err);

  // Joins the thread when it is idle; a thread still inside a job is left
  // to finish it alone, without a wait. The join matters at the end of a
  // run: under Wine, a thread still ending while the process exits can be
  // stopped in the middle of its own exit, holding the system loader's lock,
  // and the process then hangs in its exit until the wine server kills it
  // (status SIGKILL instead of the program's own).
  ~RequestWorker();
  RequestWorker(const RequestWorker&) = delete;
  RequestWorker& operator=(const RequestWorker&) = delete;

  // Runs `job` on the worker thread and waits for it. Returns false when the
  // context was cancelled first (the job then goes on without a waiter), or
  // when an earlier job that was abandoned that way is still running.
  bool Run(const base::ContextPtr& ctx, std::function<void()> job);

  // Starts `job` on the worker thread without waiting for it. Returns false
  // when an earlier job is still running. Later Run()s fail until it ends.
  bool Post(std::function<void()> job);

  // Waits at most `timeout` for the running job to end, for a job that is
  // known to be ending (so that its thread can be joined). True when idle.
  bool WaitIdle(std::chrono::steady_clock::duration timeout);

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::function<void()> job;
    bool busy = false;
    bool quit = false;
  };

  RequestWorker();
  static void Loop(State& state);

  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace net
