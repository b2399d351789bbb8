#include "net/request_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Ends the process with a failure when one step makes no progress for
// `limit`: a deadlock leaves threads that can never be joined.
class Watchdog {
 public:
  explicit Watchdog(Clock::duration limit)
      : thread_([this, limit] {
          std::unique_lock<std::mutex> lock(mu_);
          while (!done_) {
            std::uint64_t seen = steps_;
            if (!cv_.wait_for(lock, limit, [&] { return done_ || steps_ != seen; })) {
              std::fprintf(stderr, "%s: HUNG\n", where_.c_str());
              std::fflush(stderr);
              std::_Exit(3);
            }
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void At(std::string where) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      where_ = std::move(where);
      ++steps_;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::uint64_t steps_ = 0;
  std::string where_ = "start";
  std::thread thread_;
};

void SpinFor(Clock::duration span) {
  for (auto end = Clock::now() + span; Clock::now() < end;) {
  }
}

std::unique_ptr<RequestWorker> StartWorker() {
  base::Error err;
  std::unique_ptr<RequestWorker> worker = RequestWorker::Start(err);
  EXPECT_EQ(err, nullptr) << base::ErrorText(err);
  return worker;
}

// The user closes the window in the instant a request's job ends: Cancel()
// on one thread meets Run() returning on another. A callback registered
// before the job releases it from inside Cancel(), then lets `offset` pass
// before Cancel() comes to the worker's own callback. Run() must return and
// the worker must go, whatever the order.
TEST(RequestWorkerTest, JobEndingWhileCancelRunsNeverHangs) {
  // Where the two meet depends on how fast a woken thread runs: sweep the
  // first microseconds finely, then a few coarse steps for slower systems.
  std::vector<Clock::duration> offsets;
  for (auto offset = 0ns; offset < 12us; offset += 500ns) offsets.push_back(offset);
  for (auto offset : {20us, 50us, 100us, 500us}) offsets.push_back(offset);
  constexpr int kRounds = 10;
  Watchdog watchdog(10s);
  int completed = 0, cancelled = 0;
  for (Clock::duration offset : offsets) {
    for (int round = 0; round < kRounds; ++round) {
      watchdog.At("offset " + std::to_string(offset / 1ns) + " ns, iteration " + std::to_string(round));
      auto ctx = base::Context::WithCancel();
      // Shared with the job, which may outlive this iteration's Run().
      struct Flags {
        std::atomic<bool> started{false}, release{false};
      };
      auto flags = std::make_shared<Flags>();
      auto ender = ctx->OnCancel([&] {
        flags->release = true;
        SpinFor(offset);
      });
      std::thread canceller([&] {
        while (!flags->started) std::this_thread::yield();
        ctx->Cancel();
      });
      std::unique_ptr<RequestWorker> worker = StartWorker();
      ASSERT_NE(worker, nullptr);
      bool done = worker->Run(ctx, [flags] {
        flags->started = true;
        while (!flags->release) {
        }
      });
      ++(done ? completed : cancelled);
      canceller.join();
      EXPECT_TRUE(worker->WaitIdle(10s)) << "the released job has ended";
      worker.reset();
    }
  }
  std::printf("job end vs. cancel: %d runs completed, %d cancelled\n", completed, cancelled);
}

// A job that ends after its waiter gave up leaves the worker free again.
TEST(RequestWorkerTest, AbandonedJobEndsAloneAndWorkerGoesWithoutWaiting) {
  auto ctx = base::Context::WithCancel();
  std::unique_ptr<RequestWorker> worker = StartWorker();
  ASSERT_NE(worker, nullptr);
  std::atomic<bool> release{false}, ended{false};
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    ctx->Cancel();
  });
  EXPECT_FALSE(worker->Run(ctx, [&] {
    while (!release) std::this_thread::sleep_for(1ms);
    ended = true;
  }));
  canceller.join();
  auto background = base::Context::Background();
  EXPECT_FALSE(worker->Run(background, [] {})) << "the abandoned job still runs";
  EXPECT_FALSE(worker->WaitIdle(10ms));
  auto before = Clock::now();
  worker.reset();
  EXPECT_LT(Clock::now() - before, 50ms) << "a worker inside a job is left, not waited for";
  release = true;
  for (auto end = Clock::now() + 10s; !ended && Clock::now() < end;) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace net
