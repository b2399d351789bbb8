/*
 * Hands jobs to one thread through a State guarded by its mutex. Run and Post store a job and set
 * busy together; Loop takes it, runs it unlocked and clears busy. The thread and the waiters share
 * one condition variable, hence notify_all everywhere.
 */
#include "net/request_worker.h"

#include <system_error>
#include <utility>

namespace net {

RequestWorker::RequestWorker() : state_(std::make_shared<State>()) {}

std::unique_ptr<RequestWorker> RequestWorker::Start(base::Error& err) {
  std::unique_ptr<RequestWorker> worker(new RequestWorker());
  try {
    // The thread holds its own reference to the State, which keeps it alive after a detach, when
    // the worker is already gone.
    worker->thread_ = std::thread([state = worker->state_] { Loop(*state); });
  } catch (const std::system_error& e) {
    err = base::NewError(std::string("could not start a thread for the request: ") + e.what());
    return nullptr;
  }
  return worker;
}

RequestWorker::~RequestWorker() {
  if (!thread_.joinable()) return;  // it never started
  bool idle;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->quit = true;
    idle = !state_->busy;
  }
  state_->cv.notify_all();
  if (idle) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

bool RequestWorker::Run(const base::ContextPtr& ctx, std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (state_->busy || ctx->Done()) return false;
    state_->job = std::move(job);
    state_->busy = true;
  }
  state_->cv.notify_all();
  // The registration is reset only after the lock below is released: its
  // callback takes that lock, and a reset waits for a running callback.
  base::Context::Registration wake = ctx->OnCancel([state = state_] {
    // Cancellation happens outside this mutex; taking it here keeps the notification from falling
    // between a waiter's check and its sleep, where it would be lost.
    std::lock_guard<std::mutex> guard(state->mu);
    state->cv.notify_all();
  });
  bool done;
  {
    std::unique_lock<std::mutex> lock(state_->mu);
    state_->cv.wait(lock, [&] { return !state_->busy || ctx->Done(); });
    // A job that has ended counts as done even if the context was cancelled meanwhile.
    done = !state_->busy;
  }
  wake.Reset();
  return done;
}

bool RequestWorker::Post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (state_->busy) return false;
    state_->job = std::move(job);
    state_->busy = true;
  }
  state_->cv.notify_all();
  return true;
}

bool RequestWorker::WaitIdle(std::chrono::steady_clock::duration timeout) {
  std::unique_lock<std::mutex> lock(state_->mu);
  return state_->cv.wait_for(lock, timeout, [&] { return !state_->busy; });
}

void RequestWorker::Loop(State& state) {
  std::unique_lock<std::mutex> lock(state.mu);
  while (true) {
    // A stored job goes before quit: one posted just before destruction still runs, then the loop
    // ends.
    state.cv.wait(lock, [&] { return state.job || state.quit; });
    if (!state.job) return;
    std::function<void()> job = std::move(state.job);
    state.job = nullptr;
    lock.unlock();
    job();
    job = nullptr;  // drop what it holds before anyone is told
    lock.lock();
    state.busy = false;
    state.cv.notify_all();
  }
}

}  // namespace net
