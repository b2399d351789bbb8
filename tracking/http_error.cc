/*
 * Builds the error text, with the status before the wrapped error's message.
 */
#include "tracking/http_error.h"

namespace tracking {

std::string HTTPError::Message() const {
  std::string text = "http error " + std::to_string(StatusCode);
  if (Err) text += ": " + Err->Message();
  return text;
}

}  // namespace tracking
