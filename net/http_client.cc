#include "net/http_client.h"

#include "net/backend.h"
#include "net/redirect.h"
#include "net/routing_client.h"

namespace net {
namespace {

// Follows redirects by the policy of redirect.h. Each hop is a request of its
// own to the route walk, which chooses the proxy again for the hop's URL; the
// answer that leads on is closed before the next hop is sent.
class RedirectingClient final : public Client {
 public:
  RedirectingClient(std::unique_ptr<Client> routed, int max_redirects)
      : routed_(std::move(routed)), max_redirects_(max_redirects) {}

  SendResult Send(const base::ContextPtr& ctx, const Request& request) override {
    Request current = request;
    for (int hops = 0;; ++hops) {
      SendResult sent = routed_->Send(ctx, current);
      if (sent.err || max_redirects_ <= 0 || !IsFollowedRedirect(sent.response->StatusCode())) return sent;
      std::optional<std::string> location = sent.response->Header("Location");
      if (!location) return sent;
      if (hops >= max_redirects_) {
        base::Error err = base::NewError("stopped after " + std::to_string(max_redirects_) + " redirects");
        return {nullptr, WithRoute(std::move(err), sent.route), sent.route};
      }
      RedirectStep step = NextRequestAfterRedirect(current, sent.response->StatusCode(), *location);
      if (step.err) return {nullptr, step.err};
      sent.response.reset();
      current = std::move(step.next);
    }
  }

 private:
  std::unique_ptr<Client> routed_;
  int max_redirects_;
};

// The node WithRoute adds: the cause's text, and the route beside it.
class RoutedError final : public base::ErrorNode {
 public:
  RoutedError(base::Error cause, std::string route) : cause_(std::move(cause)), route_(std::move(route)) {}
  std::string Message() const override { return cause_->Message(); }
  base::Error Unwrap() const override { return cause_; }
  const std::string& Route() const { return route_; }

 private:
  base::Error cause_;
  std::string route_;
};

}  // namespace

base::Error WithRoute(base::Error cause, std::string route) {
  if (!cause || route.empty()) return cause;
  return std::make_shared<RoutedError>(std::move(cause), std::move(route));
}

std::string RouteOf(const base::Error& err) {
  std::shared_ptr<const RoutedError> routed = base::As<RoutedError>(err);
  return routed ? routed->Route() : "";
}

std::unique_ptr<Client> NewClient(const ClientOptions& options) {
  return std::make_unique<RedirectingClient>(NewRoutingClient(NewBackend(options), options), options.max_redirects);
}

}  // namespace net
