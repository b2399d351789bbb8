// An error that carries an HTTP status and wraps a further error. Made by the
// manifest client and by the download, found with base::As<HTTPError>.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"

namespace tracking {

class HTTPError final : public base::ErrorNode {
 public:
  HTTPError(std::int64_t status_code, base::Error err) : StatusCode(status_code), Err(std::move(err)) {}

  // "http error %d: %v", or "http error %d" without a wrapped error.
  std::string Message() const override;
  base::Error Unwrap() const override { return Err; }

  const std::int64_t StatusCode;
  const base::Error Err;
};

inline base::Error NewHTTPError(std::int64_t status_code, base::Error err) {
  return std::make_shared<HTTPError>(status_code, std::move(err));
}

}  // namespace tracking
