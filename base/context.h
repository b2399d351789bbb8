// A cancellation context shared between the thread that may cancel work and
// the threads doing it. Cancelled at most once; after that Err() returns the
// process-wide Canceled() error, which callers recognise with base::Is.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "base/error.h"

namespace base {

// The error every cancelled context reports ("context canceled").
const Error& Canceled();

class Context {
 public:
  using Callback = std::function<void()>;

  // A context that nothing cancels.
  static std::shared_ptr<Context> Background();
  // A context that Cancel() cancels.
  static std::shared_ptr<Context> WithCancel();

  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Idempotent; runs the registered callbacks once, on the calling thread.
  void Cancel();

  // The done signal, polled: true once cancelled.
  bool Done() const;
  // Null until cancelled, then Canceled().
  Error Err() const;

  // Waits until `timeout` has passed or the context is cancelled, whichever
  // comes first. Returns true when the context was cancelled.
  bool WaitFor(std::chrono::steady_clock::duration timeout) const;

  // Runs `callback` when the context is cancelled (at once, on this thread,
  // when it already is). The returned token unregisters it on destruction;
  // blocking operations use it to abort themselves promptly.
  //
  // Once Reset() (or the destructor) has returned, the callback is not
  // running and will not run: when Cancel() on another thread is running it
  // at that moment, Reset() waits until it has finished. So a callback may
  // use what the registration's owner owns until that owner resets it, and
  // it must not wait for that owner itself. Resetting from inside the
  // callback does not wait.
  //
  // The rule that follows: never reset a registration (nor let one go out
  // of scope) while holding a lock that its callback takes. The reset would
  // wait for the callback, and the callback for the lock. Release the lock
  // first, or keep the callback free of locks the resetting thread holds.
  class Registration {
   public:
    Registration() = default;
    Registration(std::weak_ptr<Context> ctx, std::uint64_t id) : ctx_(std::move(ctx)), id_(id) {}
    Registration(Registration&& other) noexcept { *this = std::move(other); }
    Registration& operator=(Registration&& other) noexcept;
    ~Registration() { Reset(); }
    void Reset();

   private:
    std::weak_ptr<Context> ctx_;
    std::uint64_t id_ = 0;
  };
  [[nodiscard]] Registration OnCancel(Callback callback);

 private:
  Context() = default;
  void Unregister(std::uint64_t id);

  std::weak_ptr<Context> self_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool cancelled_ = false;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Callback> callbacks_;
  // Callbacks that Cancel() has taken and not yet finished, the one it is
  // running (0: none) and its thread.
  std::set<std::uint64_t> unfinished_;
  std::uint64_t running_ = 0;
  std::thread::id canceller_;
};

using ContextPtr = std::shared_ptr<Context>;

// Cancels a context when the scope that holds it is left, normally or by an
// unwind.
class ScopedCancel {
 public:
  explicit ScopedCancel(ContextPtr context) : context_(std::move(context)) {}
  ~ScopedCancel() { context_->Cancel(); }
  ScopedCancel(const ScopedCancel&) = delete;
  ScopedCancel& operator=(const ScopedCancel&) = delete;

 private:
  ContextPtr context_;
};

}  // namespace base
