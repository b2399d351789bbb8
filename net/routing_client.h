// The route walk above the platform's backend, the same on every platform:
// the routes of each request are planned (net/proxy/routes.h) and tried in
// order. A route that cannot be connected to gives way to the next one; one
// that answers, even with an error, is the answer. A proxy's 407 is answered
// as AnswerChallenge decides, on the same route; a plain http request's 407
// only once the proxy has shown that it asks itself (the server behind it
// may have sent the 407). The route taken is logged
// once per run for the request's purpose.
#pragma once

#include <memory>

#include "net/backend.h"
#include "net/http_client.h"

namespace net {

std::unique_ptr<Client> NewRoutingClient(std::unique_ptr<Backend> backend, const ClientOptions& options);

}  // namespace net
