/*
 * Turns a URL and a set of proxy inputs into an ordered plan of routes, puts that plan into words,
 * and decides how a proxy's 407 is answered. PlanRoutes lets a policy, if there is one, choose the
 * source; otherwise the environment comes before the user's settings. Script answers and fixed
 * server lists are both reduced to Route values, where a Route without a proxy means a direct
 * connection. Notes on scripts that failed travel in the plan's skipped list until DescribeRoute
 * prints them. No state is kept between calls, and scripts and variables are reached through the
 * callbacks in RouteInputs.
 */
#include "net/proxy_route.h"

#include <cctype>

#include "base/strings.h"
#include "net/url.h"

namespace net {
namespace {

std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  // toupper is undefined for negative values, which a plain char above 127 may be, hence the cast
  // to unsigned char.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Splits at any of `separators`, dropping empty pieces.
std::vector<std::string_view> Split(std::string_view text, std::string_view separators) {
  // The pieces are views into the given text, which must outlive them. With ";" as separator,
  // "a:1;; b:2" gives "a:1" and "b:2".
  std::vector<std::string_view> pieces;
  while (!text.empty()) {
    std::size_t end = text.find_first_of(separators);
    std::string_view piece = base::TrimAsciiSpace(text.substr(0, end));
    if (!piece.empty()) pieces.push_back(piece);
    text = end == std::string_view::npos ? "" : text.substr(end + 1);
  }
  return pieces;
}

// "host:port" or "http://host:port" as a proxy without credentials: settings
// and scripts name servers, never passwords.
std::optional<Proxy> ParseServer(std::string_view text) {
  std::optional<Url> url = ParseUrl(text, /*allow_missing_scheme=*/true);
  if (!url || url->scheme != "http") return std::nullopt;
  Proxy proxy;
  proxy.host = url->host;
  proxy.port = url->port;
  return proxy;
}

// '*' matches any run of characters; everything else itself.
bool GlobMatches(std::string_view pattern, std::string_view text) {
  // The pattern must use up the whole text: "*.corp" matches "a.corp" but not "a.corp.example".
  if (pattern.empty()) return text.empty();
  if (pattern.front() == '*') {
    // Tries the star on no characters, then one, and so on. The last round, with skip equal to the
    // size, leaves an empty rest, which a star at the end of the pattern needs.
    for (std::size_t skip = 0; skip <= text.size(); ++skip) {
      if (GlobMatches(pattern.substr(1), text.substr(skip))) return true;
    }
    return false;
  }
  return !text.empty() && pattern.front() == text.front() && GlobMatches(pattern.substr(1), text.substr(1));
}

// Only the entry is lower-cased here; the comparisons count on the URL's scheme and host being in
// lower case already.
bool BypassEntryMatches(std::string_view entry_text, const Url& url) {
  std::string entry = base::AsciiLower(entry_text);
  // An IPv6 address has no dots either, so the test for a colon keeps it from passing as a local
  // name.
  if (entry == "<local>") return url.host.find('.') == std::string::npos && url.host.find(':') == std::string::npos;
  std::string_view rest = entry;
  if (std::size_t scheme_end = rest.find("://"); scheme_end != std::string_view::npos) {
    if (rest.substr(0, scheme_end) != url.scheme) return false;
    rest.remove_prefix(scheme_end + 3);
  }
  // "host:port" (one colon); a bare IPv6 address has more than one.
  if (std::size_t colon = rest.rfind(':'); colon != std::string_view::npos && rest.find(':') == colon) {
    // "*.corp:8080" fails for a URL on port 443; for one on port 8080 it goes on as "*.corp".
    if (rest.substr(colon + 1) != std::to_string(url.port)) return false;
    rest = rest.substr(0, colon);
  }
  // Without its brackets, "[::1]" is the same pattern as "::1".
  if (rest.starts_with('[') && rest.ends_with(']')) rest = rest.substr(1, rest.size() - 2);
  return GlobMatches(rest, url.host);
}

std::string VariableFor(const Url& url) { return url.scheme == "https" ? "HTTPS_PROXY" : "HTTP_PROXY"; }

// Either spelling is enough, and a value of nothing but spaces counts as unset.
bool VariableSet(const EnvLookup& env, const std::string& upper_name) {
  for (const std::string& name : {base::AsciiLower(upper_name), upper_name}) {
    std::optional<std::string> value = env(name);
    if (value && !base::TrimAsciiSpace(*value).empty()) return true;
  }
  return false;
}

// Whether NO_PROXY exempts the URL's host, asked through ChooseProxy itself
// (with a stand-in proxy), so the one NO_PROXY grammar decides.
bool NoProxyExempts(const EnvLookup& env, const Url& url) {
  const std::string variable = VariableFor(url);
  EnvLookup with_proxy = [&](const std::string& name) -> std::optional<std::string> {
    // Both spellings of the proxy variable are replaced, while other names, NO_PROXY among them,
    // still come from env. With a proxy always on offer, a choice without one means an exemption.
    if (base::EqualsIgnoringAsciiCase(name, variable)) return std::string("http://stand-in.invalid:1");
    return env(name);
  };
  return !ChooseProxy(url.Spec(), with_proxy).proxy;
}

// Nothing means that the environment has no say and the caller goes on to its next source. A plan
// with err set and no routes is an answer too: callers return it and look no further.
std::optional<RoutePlan> EnvironmentPlan(const EnvLookup& env, const Url& url) {
  const std::string variable = VariableFor(url);
  ProxyChoice choice = ChooseProxy(url.Spec(), env);
  RoutePlan plan;
  plan.source = RouteSource::kEnvironment;
  plan.source_detail = variable;
  if (choice.err) {
    plan.err = choice.err;
    return plan;
  }
  if (choice.proxy) {
    plan.routes.push_back({std::move(choice.proxy)});
    return plan;
  }
  // An exemption counts even with no proxy variable set: the plan is then direct, and PlanRoutes
  // does not go on to the user's settings. Only when the variable is unset and the host is not
  // exempt is the environment silent.
  if (!VariableSet(env, variable) && !NoProxyExempts(env, url)) return std::nullopt;
  plan.routes.push_back({});
  plan.direct_reason = "NO_PROXY lists the host";
  return plan;
}

std::string PacSourceText(const PacSource& source) {
  // The URL goes through MaskUserInfo because this text ends up in the notes that DescribeRoute
  // prints.
  return source.auto_detect ? "automatic detection" : "the auto-config script " + MaskUserInfo(source.script_url);
}

// The routes a script gives for the URL; nothing (and a note in `skipped`)
// when it failed or named nothing usable.
std::optional<std::vector<Route>> AskScript(const RouteInputs& inputs, const PacSource& source, const Url& url,
                                            std::vector<std::string>& skipped) {
  PacAnswer answer;
  if (inputs.pac) {
    answer = inputs.pac(source, url.Spec());
  } else {
    answer.err = base::NewError("not available on this platform");
  }
  std::vector<Route> routes;
  if (!answer.err) {
    routes = PacRoutes(answer.list);
    // An answer such as "SOCKS b:1080" gives no route and is treated as a failure, so a returned
    // vector is never empty.
    if (routes.empty()) answer.err = base::NewError("no usable entry in \"" + MaskUserInfo(answer.list) + "\"");
  }
  if (answer.err) {
    skipped.push_back(PacSourceText(source) + " failed: " + base::ErrorText(answer.err));
    return std::nullopt;
  }
  return routes;
}

RoutePlan DirectPlan(RouteSource source, std::string reason, std::vector<std::string> skipped = {}) {
  RoutePlan plan;
  plan.source = source;
  // The one Route without a proxy is the direct connection; an empty list would name no route at
  // all.
  plan.routes.push_back({});
  plan.direct_reason = std::move(reason);
  plan.skipped = std::move(skipped);
  return plan;
}

// Tries detection, then the script, then the fixed proxy, and the first to give a route wins. Each
// failed script adds a note to skipped, which goes into whichever plan is returned, so a fallback
// can be explained.
RoutePlan UserSettingsPlan(const SystemProxySettings& settings, const Url& url, const RouteInputs& inputs) {
  std::vector<std::string> skipped;
  std::vector<std::pair<PacSource, RouteSource>> scripts;
  if (settings.auto_detect) scripts.push_back({{true, ""}, RouteSource::kAutoDetection});
  if (!settings.auto_config_url.empty()) {
    scripts.push_back({{false, settings.auto_config_url}, RouteSource::kAutoConfigScript});
  }
  for (const auto& [source, kind] : scripts) {
    if (std::optional<std::vector<Route>> routes = AskScript(inputs, source, url, skipped)) {
      RoutePlan plan;
      plan.routes = std::move(*routes);
      plan.source = kind;
      plan.source_detail = source.auto_detect ? "" : MaskUserInfo(source.script_url);
      plan.skipped = std::move(skipped);
      return plan;
    }
  }
  if (!settings.proxy.empty()) {
    // The bypass list is consulted for the fixed proxy only; a script that answered has already
    // decided for this URL.
    if (BypassListMatches(settings.bypass, url.Spec())) {
      return DirectPlan(RouteSource::kUserSettings, "on the bypass list of the user's proxy settings",
                        std::move(skipped));
    }
    // A setting without a usable server for this scheme leaves the list empty and ends in the
    // direct plan below.
    std::vector<Route> routes = FixedProxyRoutes(settings.proxy, url.scheme);
    if (!routes.empty()) {
      RoutePlan plan;
      plan.routes = std::move(routes);
      plan.source = RouteSource::kUserSettings;
      plan.skipped = std::move(skipped);
      return plan;
    }
  }
  return DirectPlan(RouteSource::kNone, "no proxy configured", std::move(skipped));
}

// "the machine policy" or "the user policy": the scope all the policy's values come from.
std::string PolicyName(const ProxyPolicy& policy) {
  return policy.scope == ProxyPolicy::Scope::kMachine ? "the machine policy" : "the user policy";
}

// The first three modes return from inside the switch with kPolicy as their source. Only kSystem
// leaves it, and its plan then carries the source that really decided.
RoutePlan PolicyPlan(const ProxyPolicy& policy, const Url& url, const RouteInputs& inputs) {
  switch (policy.mode) {
    case ProxyPolicy::Mode::kDirect:
      return DirectPlan(RouteSource::kPolicy, "from " + PolicyName(policy));
    case ProxyPolicy::Mode::kFixedServers: {
      if (BypassListMatches(policy.bypass_list, url.Spec())) {
        return DirectPlan(RouteSource::kPolicy, "on the bypass list of " + PolicyName(policy));
      }
      RoutePlan plan;
      plan.routes = FixedProxyRoutes(policy.server, url.scheme);
      if (plan.routes.empty()) return DirectPlan(RouteSource::kPolicy, PolicyName(policy) + " names no proxy");
      plan.source = RouteSource::kPolicy;
      return plan;
    }
    case ProxyPolicy::Mode::kPacScript: {
      std::vector<std::string> skipped;
      PacSource source{false, policy.pac_url};
      if (std::optional<std::vector<Route>> routes = AskScript(inputs, source, url, skipped)) {
        RoutePlan plan;
        plan.routes = std::move(*routes);
        plan.source = RouteSource::kPolicy;
        plan.source_detail = MaskUserInfo(policy.pac_url);
        return plan;
      }
      return DirectPlan(RouteSource::kPolicy, "from " + PolicyName(policy), std::move(skipped));
    }
    case ProxyPolicy::Mode::kSystem:
      break;
  }
  // The user's own settings, never the environment. Where there are no user
  // settings (POSIX), the environment is the system's setting.
  if (inputs.settings != nullptr) return UserSettingsPlan(*inputs.settings, url, inputs);
  if (std::optional<RoutePlan> plan = EnvironmentPlan(inputs.env, url)) return *std::move(plan);
  return DirectPlan(RouteSource::kNone, "no proxy configured");
}

std::string SourceText(const RoutePlan& plan) {
  switch (plan.source) {
    case RouteSource::kPolicy:
      // plan.policy is filled in by PlanRoutes after PolicyPlan returns, so this text is complete
      // only for a plan that came from there.
      return plan.source_detail.empty() ? plan.policy : plan.policy + ", auto-config script " + plan.source_detail;
    case RouteSource::kEnvironment:
      return plan.source_detail;
    case RouteSource::kUserSettings:
      return "the user's proxy settings";
    case RouteSource::kAutoConfigScript:
      return "the auto-config script " + plan.source_detail;
    case RouteSource::kAutoDetection:
      return "automatic detection";
    case RouteSource::kNone:
      break;
  }
  return "no source";
}

}  // namespace

// Reads a list such as "http=a:1;https=b:2;c:3". For "https" it gives b:2 alone; for "ftp", which
// has no entry of its own, it gives c:3. The scheme must be in lower case, as it is compared with
// lower-cased entries.
std::vector<Route> FixedProxyRoutes(std::string_view setting, std::string_view scheme) {
  std::vector<Route> for_scheme, for_any;
  const std::string prefix = std::string(scheme) + "=";
  for (std::string_view entry : Split(setting, "; \t")) {
    std::string lower = base::AsciiLower(entry);
    std::vector<Route>* into = &for_any;
    if (std::size_t equals = lower.find('='); equals != std::string::npos) {
      if (lower.substr(0, equals + 1) != prefix) continue;
      // Lower-casing keeps the length, so the position found in lower also holds for entry.
      entry.remove_prefix(equals + 1);
      into = &for_scheme;
    }
    if (std::optional<Proxy> proxy = ParseServer(entry)) into->push_back({std::move(proxy)});
  }
  // Entries for the scheme replace the general ones and are not joined with them. If none of them
  // could be parsed, the general ones are used.
  return for_scheme.empty() ? for_any : for_scheme;
}

// Keeps the script's order, which is the order of the routes: "PROXY a:1; SOCKS b:2; DIRECT" gives
// a:1 and then a direct connection. Entries that cannot be used are dropped without an error, so
// the result may be empty.
std::vector<Route> PacRoutes(std::string_view list) {
  std::vector<Route> routes;
  for (std::string_view entry : Split(list, ";")) {
    // Split drops empty pieces, so an entry that gets here has at least one word and front() is
    // valid.
    std::vector<std::string_view> words = Split(entry, " \t");
    std::string kind = AsciiUpper(words.front());
    if (kind == "DIRECT") {
      routes.push_back({});
    } else if (kind == "PROXY" || kind == "HTTP") {
      if (words.size() > 1) {
        if (std::optional<Proxy> proxy = ParseServer(words[1])) routes.push_back({std::move(proxy)});
      }
    } else if (kind == "HTTPS" || kind.starts_with("SOCKS")) {
      continue;  // not a kind of proxy this client speaks
    } else {
      // WinHTTP's form: bare "host:port" entries.
      for (std::string_view word : words) {
        if (word.find('=') != std::string_view::npos) {
          // Of the entries with a scheme only "http=" is taken, and its five characters are cut
          // off before parsing.
          if (!base::AsciiLower(word).starts_with("http=")) continue;
          word.remove_prefix(5);
        }
        if (std::optional<Proxy> proxy = ParseServer(word)) routes.push_back({std::move(proxy)});
      }
    }
  }
  return routes;
}

bool BypassListMatches(std::string_view bypass_list, std::string_view url_text) {
  std::optional<Url> url = ParseUrl(url_text);
  // A URL that cannot be parsed matches no entry, not even "*".
  if (!url) return false;
  for (std::string_view entry : Split(bypass_list, "; \t,")) {
    if (BypassEntryMatches(entry, *url)) return true;
  }
  return false;
}

// The order is policy, environment, user's settings. The environment ends the search if it names a
// proxy, reports an error or exempts the host; otherwise the user's settings are asked, where the
// platform has them.
RoutePlan PlanRoutes(std::string_view url_text, const RouteInputs& inputs) {
  std::optional<Url> url = ParseUrl(url_text);
  if (!url) return DirectPlan(RouteSource::kNone, "no proxy configured");
  if (inputs.policy) {
    RoutePlan plan = PolicyPlan(*inputs.policy, *url, inputs);
    // A policy in system mode returns a plan with another source, which must not be put down to
    // the policy.
    if (plan.source == RouteSource::kPolicy) plan.policy = PolicyName(*inputs.policy);
    return plan;
  }
  if (std::optional<RoutePlan> plan = EnvironmentPlan(inputs.env, *url)) return *std::move(plan);
  if (inputs.settings != nullptr) return UserSettingsPlan(*inputs.settings, *url, inputs);
  return DirectPlan(RouteSource::kNone, "no proxy configured");
}

// Gives, for example, "proxy for a.example: direct (NO_PROXY lists the host)". The taken route is
// passed in apart from the plan, since a plan may hold several.
std::string DescribeRoute(std::string_view url_text, const RoutePlan& plan, const Route& taken) {
  std::optional<Url> url = ParseUrl(url_text);
  std::string text = "proxy for " + (url ? url->host : std::string("?")) + ": ";
  std::string why;
  if (taken.proxy) {
    text += "PROXY " + taken.proxy->HostPort();
    why = "from " + SourceText(plan);
  } else {
    text += "direct";
    // A script that answered DIRECT leaves no direct_reason, so the source is named instead.
    why = plan.direct_reason.empty() ? "from " + SourceText(plan) : plan.direct_reason;
  }
  for (const std::string& note : plan.skipped) why += "; " + note;
  return text + " (" + why + ")";
}

// Statuses other than 407 are not the proxy's challenge and give kNone. For a 407 the plan's
// source decides which credentials may be used.
ChallengeAnswer AnswerChallenge(const RoutePlan& plan, const Proxy& proxy, const Challenge& challenge) {
  if (challenge.status != 407) return ChallengeAnswer::kNone;
  if (plan.source == RouteSource::kEnvironment) {
    // Only this source can bring a password in the proxy's URL: ParseServer, which reads the other
    // sources, copies just host and port.
    return OnProxyAuthenticationRequired(proxy, challenge.basic_offered, challenge.credentials_sent) ==
                   ProxyAuthAction::kSendBasicCredentials
               ? ChallengeAnswer::kBasicFromProxyUrl
               : ChallengeAnswer::kFail;
  }
  // A second 407 after credentials were sent ends in kFail, so a refused logon is not repeated
  // without end.
  if (challenge.negotiate_or_ntlm_offered && !challenge.credentials_sent) return ChallengeAnswer::kLoggedOnUser;
  return ChallengeAnswer::kFail;
}

}  // namespace net
