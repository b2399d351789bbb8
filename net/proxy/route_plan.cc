/*
 * Decides which routes a request may take and words that decision for logs and errors. PlanRoutes
 * asks the policy first, then the environment, then the user's settings, and falls back to direct;
 * the first source that decides ends the search. Scripts, fixed server lists and bypass lists are
 * each read by one parser that policy and user settings share. A plan carries either routes, where
 * one without a proxy means direct, or an error and no routes. What was tried in vain or ignored
 * travels along as text, which the describing functions at the end append.
 */
#include "net/proxy/route_plan.h"

#include <cctype>

#include "base/strings.h"
#include "net/url.h"

namespace net {
namespace {

// The cast to unsigned char matters: toupper is undefined for negative values, which a plain char
// above 127 can be.
std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Splits at any of `separators`, dropping empty pieces.
std::vector<std::string_view> Split(std::string_view text, std::string_view separators) {
  // The pieces are views into the caller's text, so that text must outlive them. "a;; b ;" split
  // at ";" gives "a" and "b".
  std::vector<std::string_view> pieces;
  while (!text.empty()) {
    std::size_t end = text.find_first_of(separators);
    std::string_view piece = base::TrimAsciiSpace(text.substr(0, end));
    if (!piece.empty()) pieces.push_back(piece);
    text = end == std::string_view::npos ? "" : text.substr(end + 1);
  }
  return pieces;
}

// '*' matches any run of characters; everything else itself. Linear in the
// text for each literal piece of the pattern, without recursion: the pieces
// between stars are found left to right, each at its first place, which
// leaves the most room for the rest (a later place never matches more).
bool GlobMatches(std::string_view pattern, std::string_view text) {
  const std::size_t first_star = pattern.find('*');
  if (first_star == std::string_view::npos) return pattern == text;
  const std::size_t last_star = pattern.rfind('*');
  const std::string_view head = pattern.substr(0, first_star);
  const std::string_view tail = pattern.substr(last_star + 1);
  // The length check keeps head and tail from sharing characters: "ab*ba" must not match "aba",
  // which starts with "ab" and ends with "ba" but has 3 characters where 4 are needed. It also
  // keeps the subtraction below from wrapping around.
  if (text.size() < head.size() + tail.size() || !text.starts_with(head) || !text.ends_with(tail)) return false;
  text = text.substr(head.size(), text.size() - head.size() - tail.size());
  std::string_view middle =
      last_star > first_star ? pattern.substr(first_star + 1, last_star - first_star - 1) : std::string_view();
  // With "a*b*c" against "axbyc", head and tail leave "xby" and the middle is "b", found at index
  // 1. What remains after the last piece is covered by the last star, so it needs no check.
  while (!middle.empty()) {
    const std::size_t star = middle.find('*');
    const std::string_view piece = middle.substr(0, star);
    middle = star == std::string_view::npos ? "" : middle.substr(star + 1);
    if (piece.empty()) continue;
    const std::size_t at = text.find(piece);
    if (at == std::string_view::npos) return false;
    text.remove_prefix(at + piece.size());
  }
  return true;
}

// "example.com." and "example.com" name the same host, so both the pattern and the URL's host pass
// through here before they are compared. One dot is removed at most.
std::string_view WithoutTrailingDot(std::string_view host) {
  return host.ends_with('.') ? host.substr(0, host.size() - 1) : host;
}

// One entry of a bypass list: "<local>", or "[scheme://]host[:port]" where
// the host may hold "*" and may be a bracketed IPv6 literal.
struct BypassEntry {
  bool local = false;
  std::string scheme;        // empty: any
  std::string host_pattern;  // lower case, no brackets, no trailing dot
  int port = 0;              // 0: any
};

// Nothing for an entry whose port is not a number from 1 to 65535: it
// cannot be read as the administrator meant it, so it matches nothing.
std::optional<BypassEntry> ParseBypassEntry(std::string_view text) {
  BypassEntry entry;
  // Everything below works on views into this lower-cased copy, which dies with the call; the
  // entry therefore stores its own strings.
  std::string lower = base::AsciiLower(text);
  if (lower == "<local>") {
    entry.local = true;
    return entry;
  }
  std::string_view rest = lower;
  if (std::size_t scheme_end = rest.find("://"); scheme_end != std::string_view::npos) {
    entry.scheme = std::string(rest.substr(0, scheme_end));
    rest.remove_prefix(scheme_end + 3);
  }
  // Unset means the entry names no port and matches any. An entry ending in a colon does set it,
  // to an empty text, which goes to ParsePort like any other.
  std::optional<std::string_view> port;
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    }
    // For "[::1]:8080" the bracket closes at index 4, so the host is the 3 characters "::1" and
    // the port text is "8080".
    rest = rest.substr(1, close - 1);
  } else if (std::size_t colon = rest.rfind(':'); colon != std::string_view::npos && rest.find(':') == colon) {
    // "host:port" (one colon); a bare IPv6 address has more than one.
    port = rest.substr(colon + 1);
    rest = rest.substr(0, colon);
  }
  if (port) {
    std::optional<int> number = ParsePort(*port);
    if (!number) return std::nullopt;
    entry.port = *number;
  }
  entry.host_pattern = std::string(WithoutTrailingDot(rest));
  return entry;
}

// "<local>" covers hosts with neither a dot nor a colon: "intranet" and "intranet." match, while
// "::1" does not, because its colons mark an address. For other entries scheme, port and host must
// all agree, with an empty scheme or port 0 agreeing with anything.
bool BypassEntryMatches(const BypassEntry& entry, const Url& url) {
  const std::string_view host = WithoutTrailingDot(url.host);
  if (entry.local) return host.find('.') == std::string_view::npos && host.find(':') == std::string_view::npos;
  if (!entry.scheme.empty() && entry.scheme != url.scheme) return false;
  if (entry.port != 0 && entry.port != url.port) return false;
  return GlobMatches(entry.host_pattern, host);
}

// Log notes for the entries of a bypass list that match nothing.
std::vector<std::string> UnusableBypassEntries(std::string_view bypass_list) {
  std::vector<std::string> notes;
  for (std::string_view entry : Split(bypass_list, "; \t,")) {
    if (!ParseBypassEntry(entry)) {
      notes.push_back("bypass entry \"" + std::string(entry) + "\" ignored: its port is not a number");
    }
  }
  return notes;
}

std::string VariableFor(const Url& url) { return url.scheme == "https" ? "HTTPS_PROXY" : "HTTP_PROXY"; }

// Either spelling is enough, and a value of nothing but blanks counts as not set.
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
  // The override answers both the upper-case and the lower-case spelling of the variable, so
  // whichever ChooseProxy asks for, a proxy is on offer. All other names, NO_PROXY among them,
  // still reach the real environment. No proxy in the result then means that NO_PROXY turned it
  // down.
  EnvLookup with_proxy = [&](const std::string& name) -> std::optional<std::string> {
    if (base::EqualsIgnoringAsciiCase(name, variable)) return std::string("http://stand-in.invalid:1");
    return env(name);
  };
  return !ChooseProxy(url.Spec(), with_proxy).proxy;
}

// Returns nothing when the environment has no say, so that the caller goes on to the next source.
// A direct plan is a decision of its own and stops the search, as does an error.
std::optional<RoutePlan> EnvironmentPlan(const EnvLookup& env, const Url& url) {
  const std::string variable = VariableFor(url);
  ProxyChoice choice = ChooseProxy(url.Spec(), env);
  RoutePlan plan;
  plan.source = RouteSource::kEnvironment;
  plan.source_detail = variable;
  // The plan keeps the error and gets no routes, so a bad value does not quietly fall through to
  // the user's settings.
  if (choice.err) {
    plan.err = choice.err;
    return plan;
  }
  if (choice.proxy) {
    plan.routes.push_back({std::move(choice.proxy)});
    plan.notes = UnusableNoProxyEntries(env);
    return plan;
  }
  // ChooseProxy gives no proxy both when the variable is missing and when the host is exempt. The
  // second question tells them apart: a host in NO_PROXY goes direct even with no proxy variable
  // set, ahead of any proxy in the user's settings.
  if (!VariableSet(env, variable) && !NoProxyExempts(env, url)) return std::nullopt;
  plan.routes.push_back({});
  plan.direct_reason = "NO_PROXY lists the host";
  plan.notes = UnusableNoProxyEntries(env);
  return plan;
}

std::string PacSourceText(const PacSource& source) {
  return source.auto_detect ? "automatic detection" : "the auto-config script " + MaskUserInfo(source.script_url);
}

// The routes a script gives for the URL; nothing (and a note in `skipped`)
// when it failed or named nothing usable. Entries left out of an answer
// that had usable ones go to `notes`.
std::optional<std::vector<Route>> AskScript(const RouteInputs& inputs, const PacSource& source, const Url& url,
                                            std::vector<std::string>& skipped, std::vector<std::string>& notes) {
  PacAnswer answer;
  // The script callback may be empty; that becomes an ordinary script failure, so the callers need
  // no case of their own for it.
  if (inputs.pac) {
    answer = inputs.pac(source, url.Spec());
  } else {
    answer.err = base::NewError("not available on this platform");
  }
  std::vector<Route> routes;
  std::vector<std::string> left_out;
  if (!answer.err) {
    routes = PacRoutes(answer.list, &left_out);
    // An answer that yields no route is turned into an error here, so a returned list has at least
    // one element. The individual entries left out are not noted then, since the error quotes the
    // whole answer.
    if (routes.empty()) answer.err = base::NewError("no usable entry in \"" + MaskUserInfo(answer.list) + "\"");
  }
  if (answer.err) {
    skipped.push_back(PacSourceText(source) + " failed: " + base::ErrorText(answer.err));
    return std::nullopt;
  }
  if (!left_out.empty()) {
    std::string note = "left out of the script's answer:";
    for (std::size_t i = 0; i < left_out.size(); ++i) {
      note += (i == 0 ? " \"" : ", \"") + MaskUserInfo(left_out[i]) + "\"";
    }
    notes.push_back(std::move(note));
  }
  return routes;
}

// Builds a plan whose single route has no proxy. Callers add the policy value or the notes
// themselves.
RoutePlan DirectPlan(RouteSource source, std::string reason, std::vector<std::string> skipped = {}) {
  RoutePlan plan;
  plan.source = source;
  plan.routes.push_back({});
  plan.direct_reason = std::move(reason);
  plan.skipped = std::move(skipped);
  return plan;
}

// Tries automatic detection, then the configured script, then the fixed proxy, and ends with
// direct. Unlike a policy's script, a failed script here only adds a line to the skipped list and
// lets the next source try.
RoutePlan UserSettingsPlan(const SystemProxySettings& settings, const Url& url, const RouteInputs& inputs) {
  std::vector<std::string> skipped;
  std::vector<std::pair<PacSource, RouteSource>> scripts;
  if (settings.auto_detect) scripts.push_back({{true, ""}, RouteSource::kAutoDetection});
  if (!settings.auto_config_url.empty()) {
    scripts.push_back({{false, settings.auto_config_url}, RouteSource::kAutoConfigScript});
  }
  for (const auto& [source, kind] : scripts) {
    std::vector<std::string> notes;
    if (std::optional<std::vector<Route>> routes = AskScript(inputs, source, url, skipped, notes)) {
      RoutePlan plan;
      plan.routes = std::move(*routes);
      plan.source = kind;
      plan.source_detail = source.auto_detect ? "" : MaskUserInfo(source.script_url);
      // Moving the list out inside the loop is sound only because the function returns right
      // after. It may hold the failure of automatic detection when the configured script was the
      // one to answer.
      plan.skipped = std::move(skipped);
      plan.notes = std::move(notes);
      return plan;
    }
  }
  if (!settings.proxy.empty()) {
    RoutePlan plan;
    if (BypassListMatches(settings.bypass, url.Spec())) {
      plan = DirectPlan(RouteSource::kUserSettings, "on the bypass list of the user's proxy settings",
                        std::move(skipped));
    } else if (std::vector<Route> routes = FixedProxyRoutes(settings.proxy, url.scheme); !routes.empty()) {
      plan.routes = std::move(routes);
      plan.source = RouteSource::kUserSettings;
      plan.skipped = std::move(skipped);
    }
    // Still empty when the proxy setting holds no usable entry for this scheme. Neither branch
    // above has then moved the skipped list, so the final direct plan can still report it.
    if (!plan.routes.empty()) {
      plan.notes = UnusableBypassEntries(settings.bypass);
      return plan;
    }
  }
  return DirectPlan(RouteSource::kNone, "no proxy configured", std::move(skipped));
}

// "the machine policy" or "the user policy": the scope all the policy's values come from.
std::string PolicyName(const ProxyPolicy& policy) {
  return policy.scope == ProxyPolicy::Scope::kMachine ? "the machine policy" : "the user policy";
}

// The plan's source tells PlanRoutes whether the policy itself decided. System mode hands over to
// other sources and returns their plan with their own source, so the policy is not named as the
// origin of such a route.
RoutePlan PolicyPlan(const ProxyPolicy& policy, const Url& url, const RouteInputs& inputs) {
  switch (policy.mode) {
    case ProxyPolicy::Mode::kDirect: {
      RoutePlan plan = DirectPlan(RouteSource::kPolicy, "from " + PolicyName(policy));
      plan.policy_value = "ProxyMode";
      return plan;
    }
    case ProxyPolicy::Mode::kFixedServers: {
      RoutePlan plan;
      if (BypassListMatches(policy.bypass_list, url.Spec())) {
        plan = DirectPlan(RouteSource::kPolicy, "on the bypass list of " + PolicyName(policy));
        plan.policy_value = "ProxyBypassList";
      } else {
        plan.routes = FixedProxyRoutes(policy.server, url.scheme);
        // A server list without a usable entry for the scheme means direct, with that as the
        // stated reason; the environment and the user's settings are not consulted.
        if (plan.routes.empty()) plan = DirectPlan(RouteSource::kPolicy, PolicyName(policy) + " names no proxy");
        plan.source = RouteSource::kPolicy;
        plan.policy_value = "ProxyServer";
      }
      plan.notes = UnusableBypassEntries(policy.bypass_list);
      return plan;
    }
    case ProxyPolicy::Mode::kPacScript: {
      // The administrator named the routes through the script: without its
      // answer there is none, and direct is only taken when it says DIRECT.
      std::vector<std::string> skipped, notes;
      PacSource source{false, policy.pac_url};
      RoutePlan plan;
      plan.source = RouteSource::kPolicy;
      plan.policy_value = "ProxyPacUrl";
      plan.source_detail = MaskUserInfo(policy.pac_url);
      if (std::optional<std::vector<Route>> routes = AskScript(inputs, source, url, skipped, notes)) {
        plan.routes = std::move(*routes);
        plan.notes = std::move(notes);
      } else {
        // The first skipped entry exists here: AskScript adds one whenever it returns nothing.
        plan.err = base::NewError(skipped.front() + "; " + PolicyName(policy) + " allows no other route");
      }
      return plan;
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

// For a policy this relies on the plan's policy name, which PlanRoutes fills in only after
// PolicyPlan has returned.
std::string SourceText(const RoutePlan& plan) {
  switch (plan.source) {
    case RouteSource::kPolicy:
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

// Entries for the scheme beat bare ones, whatever their order: "p1:80;https=p2:81" gives p2 for
// https and p1 for http. The scheme must come in lower case, because it is compared with a
// lower-cased entry.
std::vector<Route> FixedProxyRoutes(std::string_view setting, std::string_view scheme) {
  std::vector<Route> for_scheme, for_any;
  const std::string prefix = std::string(scheme) + "=";
  for (std::string_view entry : Split(setting, "; \t")) {
    std::string lower = base::AsciiLower(entry);
    std::vector<Route>* into = &for_any;
    if (std::size_t equals = lower.find('='); equals != std::string::npos) {
      // The equals sign is part of the comparison, so "https=" is not taken for "http=".
      // Lower-casing ASCII keeps the length, so the same index also cuts the original entry.
      if (lower.substr(0, equals + 1) != prefix) continue;
      entry.remove_prefix(equals + 1);
      into = &for_scheme;
    }
    if (std::optional<Proxy> proxy = ParseProxy(entry, ProxyText::kServer)) into->push_back({std::move(proxy)});
  }
  // Entries that ParseProxy rejects were never added, so bare entries still serve when none of the
  // scheme's own could be read.
  return for_scheme.empty() ? for_any : for_scheme;
}

// Keeps the script's order: "PROXY a:1; DIRECT" gives a proxy route and then a direct one. The
// list of left-out entries is optional and may be null.
std::vector<Route> PacRoutes(std::string_view list, std::vector<std::string>* left_out) {
  std::vector<Route> routes;
  auto leave_out = [left_out](std::string_view entry) {
    if (left_out != nullptr) left_out->emplace_back(entry);
  };
  for (std::string_view entry : Split(list, ";")) {
    std::vector<std::string_view> words = Split(entry, " \t");
    // There is a first word to read, since Split drops blank entries.
    std::string kind = AsciiUpper(words.front());
    if (kind == "DIRECT" && words.size() == 1) {
      routes.push_back({});
    } else if ((kind == "PROXY" || kind == "HTTP") && words.size() == 2) {
      if (std::optional<Proxy> proxy = ParseProxy(words[1], ProxyText::kServer)) {
        routes.push_back({std::move(proxy)});
      } else {
        leave_out(entry);
      }
    } else if (kind == "DIRECT" || kind == "PROXY" || kind == "HTTP" || kind == "HTTPS" ||
               kind.starts_with("SOCKS")) {
      leave_out(entry);
    } else {
      // WinHTTP's form: bare "host:port" words, "http=host:port" among
      // other schemes' "scheme=host:port".
      for (std::string_view word : words) {
        if (std::size_t equals = word.find('='); equals != std::string_view::npos) {
          if (!base::AsciiLower(word).starts_with("http=")) continue;
          word.remove_prefix(5);
        }
        std::optional<Url> server = ParseUrl(word, /*allow_missing_scheme=*/true);
        std::optional<Proxy> proxy = ParseProxy(word, ProxyText::kServer);
        // A port is required here, since otherwise any stray word would pass as a host on port 80.
        // Reading the server is valid because ParseProxy parses the same word in the same way, so
        // a proxy implies a parsed URL.
        if (proxy && server->port_named && word.find("://") == std::string_view::npos) {
          routes.push_back({std::move(proxy)});
        } else {
          leave_out(word);
        }
      }
    }
  }
  return routes;
}

// A URL that cannot be parsed matches nothing, and neither does an unreadable entry; the remaining
// entries are still tried.
bool BypassListMatches(std::string_view bypass_list, std::string_view url_text) {
  std::optional<Url> url = ParseUrl(url_text);
  if (!url) return false;
  for (std::string_view text : Split(bypass_list, "; \t,")) {
    std::optional<BypassEntry> entry = ParseBypassEntry(text);
    if (entry && BypassEntryMatches(*entry, *url)) return true;
  }
  return false;
}

RoutePlan PlanRoutes(std::string_view url_text, const RouteInputs& inputs) {
  std::optional<Url> url = ParseUrl(url_text);
  if (!url) return DirectPlan(RouteSource::kNone, "no proxy configured");
  if (inputs.policy) {
    RoutePlan plan = PolicyPlan(*inputs.policy, *url, inputs);
    // Left empty when system mode passed the decision on to another source.
    if (plan.source == RouteSource::kPolicy) plan.policy = PolicyName(*inputs.policy);
    return plan;
  }
  if (std::optional<RoutePlan> plan = EnvironmentPlan(inputs.env, *url)) return *std::move(plan);
  if (inputs.settings != nullptr) return UserSettingsPlan(*inputs.settings, *url, inputs);
  return DirectPlan(RouteSource::kNone, "no proxy configured");
}

// Gives, for example, "proxy for example.com: PROXY p:8080 (from HTTPS_PROXY)". Only the URL's
// host is shown, with "?" when the URL cannot be parsed.
std::string DescribeRoute(std::string_view url_text, const RoutePlan& plan, const Route& taken) {
  std::optional<Url> url = ParseUrl(url_text);
  std::string text = "proxy for " + (url ? url->host : std::string("?")) + ": ";
  std::string why;
  if (taken.proxy) {
    text += "PROXY " + taken.proxy->HostPort();
    why = "from " + SourceText(plan);
  } else {
    text += "direct";
    // A direct route has no reason of its own when a script answered DIRECT; the script is then
    // named as the source.
    why = plan.direct_reason.empty() ? "from " + SourceText(plan) : plan.direct_reason;
  }
  for (const std::string& note : plan.skipped) why += "; " + note;
  for (const std::string& note : plan.notes) why += "; " + note;
  return text + " (" + why + ")";
}

std::string RouteSummary(const RoutePlan& plan, const Route& taken) {
  std::string route = taken.proxy ? "via proxy http://" + taken.proxy->HostPort() : "direct";
  switch (plan.source) {
    case RouteSource::kPolicy:
      return route + " from " + plan.policy + " " + plan.policy_value;
    case RouteSource::kEnvironment:
      // An environment plan goes direct only through its NO_PROXY branch, so a missing proxy is
      // enough to name that variable.
      return route + " from the environment variable " + (taken.proxy ? plan.source_detail : "NO_PROXY");
    case RouteSource::kUserSettings:
    case RouteSource::kAutoConfigScript:
    case RouteSource::kAutoDetection:
      return route + " from " + SourceText(plan);
    case RouteSource::kNone:
      break;
  }
  return route;
}

// Meant for a plan that carries an error, whose text becomes the reason; such a plan has no route
// to describe.
std::string DescribeFailedRoute(std::string_view url_text, const RoutePlan& plan) {
  std::optional<Url> url = ParseUrl(url_text);
  return "proxy for " + (url ? url->host : std::string("?")) + ": request not sent (" + base::ErrorText(plan.err) +
         ")";
}
}  // namespace net
