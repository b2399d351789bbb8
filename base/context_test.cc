#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace base
