// For the test programs that open windows: every test has a bound of its
// own. A test still running when its time is up ends the program with a
// message naming it, rather than holding the whole suite until ctest's
// timeout. Natively the requests to end the process are taken as the
// updater takes them (end_requests_posix.h), from before any test starts a
// thread.
//
// Use: one line at namespace scope in the test file,
//   const bool kBounded = progressloadingwindow::BoundEveryTest(std::chrono::seconds(90));
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#ifndef _WIN32
#include "progressloadingwindow/end_requests_posix.h"
#endif

namespace progressloadingwindow {

class TestBound final : public ::testing::EmptyTestEventListener {
 public:
  explicit TestBound(std::chrono::seconds limit) : state_(new State(limit)) {
    std::thread([state = state_] { Watch(*state); }).detach();
  }

  void OnTestStart(const ::testing::TestInfo& test) override {
    std::lock_guard lock(state_->mu);
    state_->running = std::string(test.test_suite_name()) + "." + test.name();
    state_->deadline = std::chrono::steady_clock::now() + state_->limit;
    ++state_->generation;
    state_->changed.notify_all();
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    std::lock_guard lock(state_->mu);
    state_->running.clear();
    ++state_->generation;
    state_->changed.notify_all();
  }

 private:
  // Never destroyed: the watching thread waits on it until the program ends.
  struct State {
    explicit State(std::chrono::seconds limit) : limit(limit) {}
    const std::chrono::seconds limit;
    std::mutex mu;
    std::condition_variable changed;
    std::string running;
    std::chrono::steady_clock::time_point deadline;
    unsigned long generation = 0;
  };

  static void Watch(State& state) {
    std::unique_lock lock(state.mu);
    for (;;) {
      if (state.running.empty()) {
        state.changed.wait(lock);
        continue;
      }
      const unsigned long generation = state.generation;
      if (state.changed.wait_until(lock, state.deadline, [&] { return state.generation != generation; })) continue;
      std::fprintf(stderr, "\nFAILED: %s did not end within %lld s; the test program ends here\n",
                   state.running.c_str(), static_cast<long long>(state.limit.count()));
      std::fflush(stderr);
      std::_Exit(1);
    }
  }

  State* const state_;
};

// Called during static initialisation, before main() and any thread.
inline bool BoundEveryTest(std::chrono::seconds limit) {
#ifndef _WIN32
  WatchEndRequests(nullptr);
#endif
  // Owned by gtest's listener list from here on, like every listener.
  ::testing::UnitTest::GetInstance()->listeners().Append(new TestBound(limit));
  return true;
}

}  // namespace progressloadingwindow
