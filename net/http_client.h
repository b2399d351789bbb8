// The HTTP client that the manifest request and the package download share:
// one small interface, a libcurl backend (POSIX) and a WinHTTP backend
// (Windows). Requests are bound to a base::Context; cancelling it ends the
// caller's wait promptly in every phase (connecting, waiting for headers,
// reading the body).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace net {

struct Request {
  std::string method = "GET";
  std::string url;
  // Sent in this order. The caller makes names unique when it wants
  // "replace" semantics.
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent with its exact Content-Length when present; no body when absent.
  std::optional<std::string> body;
};

struct ReadResult {
  std::size_t bytes = 0;  // 0 with no error: end of body
  base::Error err;        // wraps base::Canceled() when the context was cancelled
};

// A response whose body is streamed. Destroying it closes the body (and the
// connection behind it) exactly once.
class Response {
 public:
  virtual ~Response() = default;
  // Status of the final answer, after redirects.
  virtual int StatusCode() const = 0;
  // The declared body length (Content-Length), or -1 when none was declared.
  virtual std::int64_t ContentLength() const = 0;
  // Value of a response header (case-insensitive name), if present.
  virtual std::optional<std::string> Header(const std::string& name) const = 0;
  // Reads up to `size` bytes of the body into `buffer`; blocks until at least
  // one byte, the end of the body, a failure or cancellation.
  virtual ReadResult Read(char* buffer, std::size_t size) = 0;
};

struct SendResult {
  std::unique_ptr<Response> response;  // set exactly when err is null
  base::Error err;                     // wraps base::Canceled() on cancellation
  // The route the answer came on, or the last one tried ("direct", "via proxy
  // http://host:port from the machine policy ProxyServer"; RouteSummary);
  // empty when none was taken. Names no credential.
  std::string route{};
};

// `cause` with the route of the request that failed beside it: its text is
// the cause's, unchanged, and it wraps the cause; RouteOf reads the route.
// Unchanged when `route` is empty or `cause` is null.
base::Error WithRoute(base::Error cause, std::string route);
// The route that `err` carries (the first WithRoute along its chain); empty
// when none.
std::string RouteOf(const base::Error& err);

struct ClientOptions {
  // Zero means no limit.
  std::chrono::milliseconds connect_timeout{0};
  // Longest time without any progress while waiting for headers or body bytes
  // once the connection is up (connecting is bounded by connect_timeout).
  std::chrono::milliseconds idle_timeout{0};
  // Redirects followed before the request fails; 0 returns a redirect answer
  // as the response. The policy (which answers are followed, how the method
  // changes, https never to plain http) is in redirect.h.
  int max_redirects = 10;
  // Non-empty: the route of this kind of request ("manifest", "package") is
  // written to the run's log, once per run.
  std::string route_log_purpose;
};

class Client {
 public:
  virtual ~Client() = default;
  // Sends the request and waits for the final response's headers. The
  // response keeps the context: its Read() honours cancellation too.
  virtual SendResult Send(const base::ContextPtr& ctx, const Request& request) = 0;
};

// The platform's client: WinHTTP on Windows, libcurl elsewhere. TLS is
// verified against the system's trusted roots (POSIX also honours
// SSL_CERT_FILE and SSL_CERT_DIR); the route (proxies to try) is chosen
// again for every redirect hop and its routes are tried in order (see
// routing_client.h and net/proxy/route_plan.h).
std::unique_ptr<Client> NewClient(const ClientOptions& options);

}  // namespace net
