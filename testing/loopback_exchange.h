// One request/response exchange over a fresh TCP connection to 127.0.0.1.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace testing_support {

// Connects to 127.0.0.1:`port`, sends `request`, and reads into `response`
// until the peer closes the connection.
base::Error ExchangeOnLoopback(int port, std::string_view request, std::string& response);

}  // namespace testing_support
