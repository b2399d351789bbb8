// The platform's HTTP backend: one request, one answer. It never follows a
// redirect (http_client.cc does, by one policy for every platform), and it
// chooses the proxy for each request's own URL.
#pragma once

#include <memory>

#include "net/http_client.h"

namespace net {

std::unique_ptr<Client> NewBackendClient(const ClientOptions& options);

}  // namespace net
