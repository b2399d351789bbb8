/*
 * Checks the error's text with and without a cause, and that the cause and the HTTPError itself
 * can be found through the layers wrapped around them.
 */
#include "tracking/http_error.h"

#include <gtest/gtest.h>

namespace tracking {
namespace {

TEST(HTTPErrorTest, TextWithAndWithoutWrappedError) {
  base::Error cause = base::NewError("unexpected status code: 404, body: not found");
  base::Error err = NewHTTPError(404, cause);
  EXPECT_EQ(err->Message(), "http error 404: unexpected status code: 404, body: not found");
  EXPECT_EQ(NewHTTPError(503, nullptr)->Message(), "http error 503");
  EXPECT_TRUE(base::Is(err, cause));
}

TEST(HTTPErrorTest, FoundByTypeThroughWrapping) {
  // Wrapf adds an outer layer, so As has to walk inward to reach the 429.
  base::Error err = base::Wrapf("download failed", NewHTTPError(429, nullptr));
  auto http = base::As<HTTPError>(err);
  ASSERT_NE(http, nullptr);
  EXPECT_EQ(http->StatusCode, 429);
  EXPECT_EQ(http->Unwrap(), nullptr);
}

}  // namespace
}  // namespace tracking
