// The route of one request: which proxies to try, in which order, and which
// source chose them. Decided here, the same way on every platform, from
//   - the administrator's proxy policy (policy.h), when one is set;
//   - else the environment (environment.h), when HTTPS_PROXY / HTTP_PROXY name a
//     proxy for the URL or NO_PROXY lists its host;
//   - else the user's own Internet settings (Windows only), in the order
//     Windows applies them: automatic detection, then the auto-config script,
//     then the fixed proxy with its bypass list;
//   - else direct.
// A detection or script that fails gives way to the next source. The
// platform adapter only reads the settings and evaluates scripts (PacEvaluator).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "net/proxy/environment.h"
#include "net/proxy/policy.h"
#include "net/proxy/proxy.h"

namespace net {

// The user's Internet settings as Windows keeps them.
struct SystemProxySettings {
  bool auto_detect = false;
  std::string auto_config_url;  // empty: none
  std::string proxy;            // "host:port" or "http=host:port;https=host:port"; empty: none
  std::string bypass;           // "<local>;*.corp.example;10.*"
};

enum class RouteSource {
  kPolicy,
  kEnvironment,
  kUserSettings,
  kAutoConfigScript,
  kAutoDetection,
  kNone,
};

// Where an auto-config answer comes from: discovery, or the script at a URL.
struct PacSource {
  bool auto_detect = false;
  std::string script_url;  // when not auto_detect
};

// A script's answer for one URL: "PROXY a:1; PROXY b:2; DIRECT" (or WinHTTP's
// "a:1;b:2"), or the reason there is none (failed, timed out, not available).
struct PacAnswer {
  std::string list;
  base::Error err;
};
using PacEvaluator = std::function<PacAnswer(const PacSource& source, std::string_view url)>;

struct Route {
  std::optional<Proxy> proxy;  // empty: direct
};

struct RoutePlan {
  std::vector<Route> routes;  // tried in order; empty only with err
  RouteSource source = RouteSource::kNone;
  std::string source_detail;  // the variable's name or the script's URL (user information masked)
  std::string policy;         // kPolicy: "the machine policy" or "the user policy"
  std::string policy_value;   // kPolicy: the value that chose the routes ("ProxyServer", ...)
  std::string direct_reason;  // why a direct route is direct, for the log
  std::vector<std::string> skipped;  // sources that failed before this one, for the log
  std::vector<std::string> notes;    // parts of the settings that were ignored, for the log
  // An unusable proxy value, or a policy's script that gave no route: the
  // request fails, and is never sent direct instead.
  base::Error err;
};

struct RouteInputs {
  EnvLookup env;
  std::optional<ProxyPolicy> policy;
  // Null where the platform has no user settings: the environment only.
  const SystemProxySettings* settings = nullptr;
  // Null where scripts cannot be evaluated: every script counts as failed.
  PacEvaluator pac;
};

// The ordered routes for `url` (an absolute http or https URL).
RoutePlan PlanRoutes(std::string_view url, const RouteInputs& inputs);

// The proxies of a fixed setting ("host:port", "http=h:p;https=h:p") for a
// URL of `scheme`; empty when none applies.
std::vector<Route> FixedProxyRoutes(std::string_view setting, std::string_view scheme);

// The routes of an auto-config answer, in its order. An entry counts only
// when it is "PROXY host[:port]" (or "HTTP host[:port]"; port 80 when none),
// "DIRECT", or WinHTTP's own form of an answer, bare "host:port" words (the
// port written out) with an optional "http=" before them. Anything else is
// left out, and named in `left_out` when given: kinds the client cannot use
// (SOCKS, HTTPS proxies), and text that is no entry at all ("return",
// "garbage text here"), which is never read as a proxy name.
std::vector<Route> PacRoutes(std::string_view list, std::vector<std::string>* left_out = nullptr);

// Whether `url`'s host is on a bypass list ("<local>" matches names without
// a dot; "*" wildcards; an optional "scheme://" and ":port" must match too).
bool BypassListMatches(std::string_view bypass_list, std::string_view url);

// The run's log text for the route taken, "proxy for HOST: PROXY h:p (from
// ...)" or "proxy for HOST: direct (no proxy configured)". Names no
// credential.
std::string DescribeRoute(std::string_view url, const RoutePlan& plan, const Route& taken);

// The route taken, short, for a run's outcome: "via proxy http://host:port"
// or "direct", then " from " and the setting that chose it ("the machine
// policy ProxyServer", "the environment variable HTTPS_PROXY", "the user's
// proxy settings", "the auto-config script <url>", "automatic detection");
// plain "direct" when nothing is configured. Names no credential.
std::string RouteSummary(const RoutePlan& plan, const Route& taken);

// The log line of a plan that failed (plan.err): "proxy for HOST: request not
// sent (<why>)".
std::string DescribeFailedRoute(std::string_view url, const RoutePlan& plan);
}  // namespace net
