// What the HTTP clients ask of proxy choice: the routes of a request under
// this platform's inputs, and the run's log of the routes taken. The route
// walk above the backends (net/routing_client.h) is its one caller.
#pragma once

#include <optional>
#include <string_view>

#include "base/context.h"
#include "net/proxy/route_plan.h"

namespace net {

// The routes for `url` under the administrator's policy, the environment
// and, on Windows, the user's Internet settings. Detection and the
// auto-config script are asked at most once per run for each kind of URL,
// each bounded to a few seconds. Nothing when `ctx` is cancelled first.
std::optional<RoutePlan> PlanPlatformRoutes(const base::ContextPtr& ctx, std::string_view url);

// Writes `text` to the run's log, the first time only for each `purpose`
// (empty: never), so each kind of request names its route once per run.
void LogRouteOnce(std::string_view purpose, std::string_view text);

}  // namespace net
