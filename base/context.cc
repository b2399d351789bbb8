/*
 * Cancel() sets the flag and takes the callback map in one locked step, then runs the callbacks
 * one by one with mu_ released. unfinished_, running_ and canceller_ let Unregister(), reached
 * from Registration::Reset(), tell a callback still waiting from one that is running. Ids rise
 * from 1 and the map is ordered, so callbacks run in order of registration.
 */
#include "base/context.h"

#include <utility>
#include <vector>

namespace base {

const Error& Canceled() {
  // One node for the whole process, since Is() compares pointers.
  static const Error canceled = NewError("context canceled");
  return canceled;
}

std::shared_ptr<Context> Context::Background() { return WithCancel(); }

std::shared_ptr<Context> Context::WithCancel() {
  std::shared_ptr<Context> ctx(new Context());
  // Weak, because a shared pointer to itself would keep the context alive for good.
  ctx->self_ = ctx;
  return ctx;
}

void Context::Cancel() {
  std::map<std::uint64_t, Callback> to_run;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (cancelled_) return;
    cancelled_ = true;
    to_run.swap(callbacks_);
    // Same lock as the swap: an Unregister() in between would find the id in neither container.
    for (const auto& entry : to_run) unfinished_.insert(entry.first);
    canceller_ = std::this_thread::get_id();
  }
  cv_.notify_all();
  for (auto& [id, callback] : to_run) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (unfinished_.count(id) == 0) continue;  // reset before its turn came
      running_ = id;
    }
    // mu_ is free here, so the callback may call Done() or reset registrations.
    callback();
    {
      std::lock_guard<std::mutex> lock(mu_);
      unfinished_.erase(id);
      running_ = 0;
    }
    // Wakes an Unregister() that waits for this id.
    cv_.notify_all();
  }
}

bool Context::Done() const {
  std::lock_guard<std::mutex> lock(mu_);
  return cancelled_;
}

Error Context::Err() const { return Done() ? Canceled() : nullptr; }

bool Context::WaitFor(std::chrono::steady_clock::duration timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [this] { return cancelled_; });
}

Context::Registration Context::OnCancel(Callback callback) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!cancelled_) {
      std::uint64_t id = next_id_++;
      callbacks_.emplace(id, std::move(callback));
      return Registration(self_, id);
    }
  }
  callback();
  return Registration();
}

void Context::Unregister(std::uint64_t id) {
  std::unique_lock<std::mutex> lock(mu_);
  if (callbacks_.erase(id) != 0) return;
  // Cancel() has taken the callback. While it runs on another thread, wait
  // until it has finished; when its turn has not come yet, or this very
  // thread runs it (it resets its own registration), drop it.
  if (running_ == id && canceller_ != std::this_thread::get_id()) {
    cv_.wait(lock, [this, id] { return running_ != id; });
    return;
  }
  unfinished_.erase(id);
}

Context::Registration& Context::Registration::operator=(Registration&& other) noexcept {
  if (this != &other) {
    Reset();
    ctx_ = std::move(other.ctx_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void Context::Registration::Reset() {
  if (id_ == 0) return;
  // Fails once the context is gone, and then nothing is left to unregister.
  if (auto ctx = ctx_.lock()) ctx->Unregister(id_);
  id_ = 0;
  ctx_.reset();
}

}  // namespace base
