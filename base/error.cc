/*
 * Builds error chains and walks them: TextError ends a chain, WrappingError adds one link, and
 * Is() follows Unwrap() until it meets the target's node or null.
 */
#include "base/error.h"

#include <utility>

namespace base {
namespace {

class TextError final : public ErrorNode {
 public:
  explicit TextError(std::string text) : text_(std::move(text)) {}
  std::string Message() const override { return text_; }

 private:
  std::string text_;
};

class WrappingError final : public ErrorNode {
 public:
  WrappingError(Error cause, std::string text)
      : cause_(std::move(cause)), text_(std::move(text)) {}
  std::string Message() const override { return text_; }
  Error Unwrap() const override { return cause_; }

 private:
  Error cause_;
  std::string text_;
};

}  // namespace

Error NewError(std::string text) {
  return std::make_shared<TextError>(std::move(text));
}

Error WrapWithText(Error cause, std::string text) {
  return std::make_shared<WrappingError>(std::move(cause), std::move(text));
}

Error Wrapf(std::string_view prefix, Error cause) {
  std::string text(prefix);
  text += ": ";
  // Reads the cause before it is moved into the wrapper; a null cause adds nothing and leaves
  // "prefix: ".
  text += ErrorText(cause);
  return WrapWithText(std::move(cause), std::move(text));
}

bool Is(const Error& err, const Error& target) {
  // The loop stops at null without comparing it, so a null target is settled here: it matches only
  // a null err.
  if (!target) return !err;
  for (Error e = err; e; e = e->Unwrap()) {
    if (e == target) return true;
  }
  return false;
}

std::string ErrorText(const Error& err) { return err ? err->Message() : ""; }

}  // namespace base
