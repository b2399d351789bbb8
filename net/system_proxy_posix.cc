// POSIX has no user proxy settings beyond the environment, and no script
// engine: an administrator's "system" policy means the environment, and an
// auto-config script policy goes direct (as a failed script does).
#include "net/system_proxy.h"

#include "net/proxy_policy.h"

namespace net {

std::optional<RoutePlan> PlanPlatformRoutes(const base::ContextPtr& ctx, std::string_view url) {
  if (ctx->Done()) return std::nullopt;
  RouteInputs inputs;
  inputs.env = ProcessEnvironment();
  inputs.policy = CurrentProxyPolicy();
  return PlanRoutes(url, inputs);
}

}  // namespace net
