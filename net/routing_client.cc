#include "net/routing_client.h"

#include <optional>
#include <string>
#include <utility>

#include "net/proxy/challenge.h"
#include "net/proxy/routes.h"
#include "net/url.h"

namespace net {
namespace {

base::Error CanceledError() { return base::Wrapf("request aborted", base::Canceled()); }

// A name no server has: ".invalid" never resolves. Only a proxy itself can
// answer a request for it.
constexpr const char* kProxyOwnAnswerUrl = "http://proxy-credentials-check.invalid/";

class RoutingClient final : public Client {
 public:
  RoutingClient(std::unique_ptr<Backend> backend, std::string route_log_purpose)
      : backend_(std::move(backend)), route_log_purpose_(std::move(route_log_purpose)) {}

  SendResult Send(const base::ContextPtr& ctx, const Request& request) override {
    if (ctx->Done()) return {nullptr, CanceledError()};
    std::optional<Url> url = ParseUrl(request.url);
    if (!url) return {nullptr, InvalidUrlError(request.url)};
    std::optional<RoutePlan> plan = PlanPlatformRoutes(ctx, url->Spec());
    if (!plan) return {nullptr, CanceledError()};
    if (plan->err) {
      LogRouteOnce(route_log_purpose_, DescribeFailedRoute(url->Spec(), *plan));
      return {nullptr, plan->err};
    }
    for (std::size_t i = 0;; ++i) {
      const Route& route = plan->routes[i];
      const bool last = i + 1 == plan->routes.size();
      RouteResult sent = SendOnRoute(ctx, request, *url, *plan, route);
      if (sent.err && sent.not_connected && !last) continue;
      // A cancelled request took no route.
      if (sent.err && base::Is(sent.err, base::Canceled())) return {nullptr, sent.err};
      LogRouteOnce(route_log_purpose_, DescribeRoute(url->Spec(), *plan, route));
      std::string summary = RouteSummary(*plan, route);
      return {std::move(sent.response), WithRoute(std::move(sent.err), summary), summary};
    }
  }

 private:
  // The request on `route`, sent again with credentials each time its proxy
  // asks and AnswerChallenge allows. A 407 that remains is a failure that
  // names no credential.
  RouteResult SendOnRoute(const base::ContextPtr& ctx, const Request& request, const Url& url,
                          const RoutePlan& plan, const Route& route) {
    std::unique_ptr<RouteExchange> exchange = backend_->Open(ctx, request, url, route);
    RouteResult sent = exchange->Send(ChallengeAnswer::kNone);
    bool credentials_sent = false;
    while (sent.challenge && route.proxy) {
      Challenge challenge = *sent.challenge;
      challenge.credentials_sent = credentials_sent;
      ChallengeAnswer answer = AnswerChallenge(plan, *route.proxy, challenge);
      if (answer != ChallengeAnswer::kBasicFromProxyUrl && answer != ChallengeAnswer::kLoggedOnUser) {
        return RouteResult::Failed(ProxyAuthenticationError());
      }
      if (!credentials_sent && url.scheme == "http" && !ProxyAsksItself(ctx, route)) {
        return RouteResult::Failed(ctx->Done() ? CanceledError() : OriginProxyChallengeError());
      }
      credentials_sent = true;
      sent = exchange->Send(answer);
      // The proxy has answered once: whatever follows is its answer, and
      // no reason to try the next route.
      sent.not_connected = false;
    }
    return sent;
  }

  // Whether `route`'s proxy asks for credentials in its own name. An https
  // request's 407 comes on the CONNECT, before TLS with the origin: the
  // proxy's own, which the backends tell apart. A plain http request's answer
  // is relayed by the proxy as the origin wrote it, and a 407 with a
  // Proxy-Authenticate header can be the origin's (not every proxy drops an
  // origin's Proxy-Authenticate): the status and headers cannot tell. So the
  // proxy is asked for a name that no origin has; only the proxy answers
  // that, and a proxy that asks for credentials asks before it forwards
  // anything, so the first 407 was its own. A proxy that does not ask there
  // let the request through: the 407 was the origin's, and the proxy's
  // credentials are never sent.
  bool ProxyAsksItself(const base::ContextPtr& ctx, const Route& route) {
    static const Request probe{"GET", kProxyOwnAnswerUrl, {}, std::nullopt};
    static const Url probe_url = *ParseUrl(kProxyOwnAnswerUrl);
    std::unique_ptr<RouteExchange> exchange = backend_->Open(ctx, probe, probe_url, route);
    return exchange->Send(ChallengeAnswer::kNone).challenge.has_value();
  }

  std::unique_ptr<Backend> backend_;
  std::string route_log_purpose_;
};

}  // namespace

std::unique_ptr<Client> NewRoutingClient(std::unique_ptr<Backend> backend, const ClientOptions& options) {
  return std::make_unique<RoutingClient>(std::move(backend), options.route_log_purpose);
}

}  // namespace net
