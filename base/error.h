// Errors are values. An Error is a shared, immutable node that may wrap one
// further error; a null Error means "no error". Is() compares identities
// along the chain, As<T>() finds the first node of a given type.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace base {

class ErrorNode;
using Error = std::shared_ptr<const ErrorNode>;

class ErrorNode {
 public:
  virtual ~ErrorNode() = default;
  // The full text of this error, including the texts of what it wraps.
  virtual std::string Message() const = 0;
  // The wrapped error, or null.
  virtual Error Unwrap() const { return nullptr; }
};

// A fresh error with its own identity, like a package-level sentinel.
Error NewError(std::string text);

// An error whose text is `text` and which wraps `cause`. The caller has
// already put the cause's text where the format wants it.
Error WrapWithText(Error cause, std::string text);

// "prefix: <cause text>", wrapping `cause` (the "prefix: %w" form).
Error Wrapf(std::string_view prefix, Error cause);

// True when `err` or anything it wraps is `target` (by identity).
bool Is(const Error& err, const Error& target);

// The first error of type T along the chain of `err`, or null.
template <typename T>
std::shared_ptr<const T> As(const Error& err) {
  for (Error e = err; e; e = e->Unwrap()) {
    if (auto typed = std::dynamic_pointer_cast<const T>(e)) return typed;
  }
  return nullptr;
}

// Message text of an error, "" for no error.
std::string ErrorText(const Error& err);

}  // namespace base
