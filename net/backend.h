// The platform's HTTP backend: one request on the route it is given, one
// answer. It never follows a redirect (http_client.cc does), never chooses
// a route, never tries another one and never decides how to answer a proxy's
// 407 (routing_client.cc does, by one policy for every platform).
#pragma once

#include <memory>
#include <optional>

#include "base/context.h"
#include "base/error.h"
#include "net/http_client.h"
#include "net/proxy/challenge.h"
#include "net/proxy/route_plan.h"
#include "net/url.h"

namespace net {

// What one sending of the request on a route led to: the response, a
// failure, or the proxy's challenge.
struct RouteResult {
  std::unique_ptr<Response> response;  // set when neither err nor challenge is
  base::Error err;
  // Nothing reached a server: the route's proxy (or, direct, the origin)
  // could not be connected to or its name not resolved.
  bool not_connected = false;
  // The proxy asked for credentials (407) in its own name; what it offers.
  std::optional<Challenge> challenge;

  static RouteResult Answered(std::unique_ptr<Response> response) { return {std::move(response), nullptr, false, {}}; }
  static RouteResult Failed(base::Error err, bool not_connected = false) {
    return {nullptr, std::move(err), not_connected, {}};
  }
  static RouteResult Challenged(const Challenge& challenge) { return {nullptr, nullptr, false, challenge}; }
};

// The request on one route.
class RouteExchange {
 public:
  virtual ~RouteExchange() = default;
  // Sends the request: first with `answer` kNone (no proxy credentials),
  // then, after a challenge, again with the credentials `answer` names.
  virtual RouteResult Send(ChallengeAnswer answer) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // `request` and `url` (the request's own URL, parsed) outlive the exchange.
  virtual std::unique_ptr<RouteExchange> Open(const base::ContextPtr& ctx, const Request& request, const Url& url,
                                              const Route& route) = 0;
};

std::unique_ptr<Backend> NewBackend(const ClientOptions& options);

}  // namespace net
