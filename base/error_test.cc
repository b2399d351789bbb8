/*
 * Checks that wrapping keeps both the text and the identity of a cause, and that As() returns the
 * outermost match. StatusError is the typed node that As() searches for among plain ones.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace base {
namespace {

class StatusError final : public ErrorNode {
 public:
  StatusError(int code, Error cause) : code_(code), cause_(std::move(cause)) {}
  // Leaves out the cause's text, so only Unwrap() leads to it.
  std::string Message() const override { return "status " + std::to_string(code_); }
  Error Unwrap() const override { return cause_; }
  int code() const { return code_; }

 private:
  int code_;
  Error cause_;
};

TEST(ErrorTest, WrapfKeepsCauseTextAndIdentity) {
  Error root = NewError("disk full");
  Error wrapped = Wrapf("download failed", Wrapf("write", root));
  EXPECT_EQ(wrapped->Message(), "download failed: write: disk full");
  EXPECT_TRUE(Is(wrapped, root));
  EXPECT_FALSE(Is(wrapped, NewError("disk full"))) << "identity, not text, decides";
  EXPECT_TRUE(Is(nullptr, nullptr));
  EXPECT_FALSE(Is(nullptr, root));
}

TEST(ErrorTest, AsFindsFirstOfTypeAlongChain) {
  Error inner = std::make_shared<StatusError>(404, NewError("not found"));
  Error outer = std::make_shared<StatusError>(503, Wrapf("retry", inner));
  Error chain = WrapWithText(outer, "custom text");
  // The chain runs custom text, 503, retry, 404, not found; the search stops at 503 and never
  // reaches 404.
  auto found = As<StatusError>(chain);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->code(), 503);
  EXPECT_EQ(As<StatusError>(NewError("plain")), nullptr);
  EXPECT_EQ(As<StatusError>(nullptr), nullptr);
  EXPECT_EQ(ErrorText(chain), "custom text");
  EXPECT_EQ(ErrorText(nullptr), "");
}

}  // namespace
}  // namespace base
