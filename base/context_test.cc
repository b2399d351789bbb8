#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, ErrIsEmptyUntilCancelledThenCanceledIdentity) {
  auto ctx = Context::WithCancel();
  EXPECT_FALSE(ctx->Done());
  EXPECT_EQ(ctx->Err(), nullptr);
  ctx->Cancel();
  ctx->Cancel();  // at most once; a second call changes nothing
  EXPECT_TRUE(ctx->Done());
  EXPECT_TRUE(Is(ctx->Err(), Canceled()));
  EXPECT_TRUE(Is(Wrapf("HTTP POST request failed", ctx->Err()), Canceled()));
}

TEST(ContextTest, WaitForReturnsOnTimeoutOrCancellation) {
  auto ctx = Context::WithCancel();
  EXPECT_FALSE(ctx->WaitFor(10ms)) << "timer elapsed, not cancelled";
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    ctx->Cancel();
  });
  EXPECT_TRUE(ctx->WaitFor(1h)) << "cancellation must end a long wait";
  canceller.join();
  EXPECT_TRUE(ctx->WaitFor(1h)) << "an already cancelled context does not wait";
}

TEST(ContextTest, CallbacksRunOnceAndRegistrationsUnregister) {
  auto ctx = Context::WithCancel();
  std::atomic<int> fired{0}, removed{0};
  auto keep = ctx->OnCancel([&] { ++fired; });
  {
    auto gone = ctx->OnCancel([&] { ++removed; });
  }
  ctx->Cancel();
  ctx->Cancel();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(removed, 0);
  auto late = ctx->OnCancel([&] { ++fired; });
  EXPECT_EQ(fired, 2) << "registering on a cancelled context runs at once";
}

TEST(ContextTest, RegistrationMayOutliveContext) {
  Context::Registration reg;
  {
    auto ctx = Context::WithCancel();
    reg = ctx->OnCancel([] {});
  }
  reg.Reset();  // must not touch the destroyed context
  SUCCEED();
}

// A registration reset on one thread while Cancel() runs its callback on
// another returns only once the callback has finished.
TEST(ContextTest, ResetWaitsForItsCallbackRunningOnAnotherThread) {
  auto ctx = Context::WithCancel();
  std::mutex mu;
  std::condition_variable cv;
  bool started = false, released = false, finished = false;
  auto registration = ctx->OnCancel([&] {
    std::unique_lock lock(mu);
    started = true;
    cv.notify_all();
    // Released only after Reset() has returned; a Reset() that waits, as it
    // must, lets this wait time out first.
    cv.wait_for(lock, 300ms, [&] { return released; });
    finished = true;
  });
  std::thread canceller([&] { ctx->Cancel(); });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return started; });
  }
  registration.Reset();
  {
    std::lock_guard lock(mu);
    EXPECT_TRUE(finished) << "Reset() returned while the callback was still running";
    released = true;
  }
  cv.notify_all();
  canceller.join();
}

// A registration reset after Cancel() has taken the callbacks but before
// this one's turn: it never runs.
TEST(ContextTest, CallbackResetBeforeItsTurnDoesNotRun) {
  auto ctx = Context::WithCancel();
  std::mutex mu;
  std::condition_variable cv;
  bool first_started = false, second_reset = false;
  std::atomic<bool> second_ran{false};
  auto first = ctx->OnCancel([&] {  // registered first, so it runs first
    std::unique_lock lock(mu);
    first_started = true;
    cv.notify_all();
    cv.wait(lock, [&] { return second_reset; });
  });
  auto second = ctx->OnCancel([&] { second_ran = true; });
  std::thread canceller([&] { ctx->Cancel(); });
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return first_started; });
  }
  second.Reset();
  {
    std::lock_guard lock(mu);
    second_reset = true;
  }
  cv.notify_all();
  canceller.join();
  EXPECT_FALSE(second_ran);
}

TEST(ContextTest, CallbackMayResetItsOwnRegistration) {
  auto ctx = Context::WithCancel();
  Context::Registration registration;
  int ran = 0;
  registration = ctx->OnCancel([&] {
    ++ran;
    registration.Reset();
  });
  ctx->Cancel();
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace base
