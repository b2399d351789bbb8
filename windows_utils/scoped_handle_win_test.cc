/*
 * Checks with real event objects that ScopedHandle closes a handle when its last owner goes, and
 * not before. One handle is moved through three owners, another is released, and the two failure
 * values are shown to own nothing.
 */
#include "windows_utils/scoped_handle_win.h"

#include <gtest/gtest.h>

#include <utility>

namespace windows_utils {
namespace {

// The query fails for a closed handle. Ask right after the close, since Windows may reuse the
// value for a new handle.
bool IsOpen(HANDLE handle) {
  DWORD flags = 0;
  return GetHandleInformation(handle, &flags) != 0;
}

TEST(ScopedHandleTest, ClosesOnceWhateverPathTheHandleTakes) {
  HANDLE raw = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(raw, nullptr);
  {
    ScopedHandle first(raw);
    ScopedHandle second(std::move(first));
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), raw);
    ScopedHandle third;
    // Move assignment takes another path than move construction: it goes through reset().
    third = std::move(second);
    EXPECT_TRUE(IsOpen(raw));
  }
  EXPECT_FALSE(IsOpen(raw)) << "closed at the end of the last owner's scope";

  HANDLE kept = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  { ScopedHandle owner(kept); EXPECT_EQ(owner.release(), kept); }
  EXPECT_TRUE(IsOpen(kept)) << "a released handle stays open";
  // After release() closing is the caller's task.
  CloseHandle(kept);

  // What failed calls return owns nothing.
  EXPECT_FALSE(ScopedHandle(INVALID_HANDLE_VALUE).valid());
  EXPECT_FALSE(ScopedHandle(nullptr).valid());
}

}  // namespace
}  // namespace windows_utils
