#include "net/proxy/route_plan.h"

#include <gtest/gtest.h>

#include <map>

#include "net/proxy/challenge.h"

namespace net {
namespace {

using Env = std::map<std::string, std::string>;
// Script answers by source ("detect" or the script URL); a missing source
// fails as a script that does not answer.
using Scripts = std::map<std::string, std::string>;

EnvLookup FromMap(const Env& env) {
  return [env](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

PacEvaluator FromScripts(const Scripts& scripts, std::vector<std::string>* asked) {
  return [scripts, asked](const PacSource& source, std::string_view) {
    std::string key = source.auto_detect ? "detect" : source.script_url;
    asked->push_back(key);
    auto it = scripts.find(key);
    if (it == scripts.end()) return PacAnswer{"", base::NewError("timed out")};
    return PacAnswer{it->second, nullptr};
  };
}

// "PROXY h:p, DIRECT" for the plan's routes, in order.
std::string RouteList(const RoutePlan& plan) {
  std::string out;
  for (const Route& route : plan.routes) {
    if (!out.empty()) out += ", ";
    out += route.proxy ? "PROXY " + route.proxy->HostPort() : "DIRECT";
  }
  return out;
}

ProxyPolicy Policy(ProxyPolicy::Mode mode, std::string server = "", std::string pac = "", std::string bypass = "",
                   ProxyPolicy::Scope scope = ProxyPolicy::Scope::kMachine) {
  ProxyPolicy policy;
  policy.mode = mode;
  policy.scope = scope;
  policy.server = std::move(server);
  policy.pac_url = std::move(pac);
  policy.bypass_list = std::move(bypass);
  return policy;
}

constexpr const char* kUrl = "https://api.example.com/v3";
const std::string kPac = "http://127.0.0.1:8080/proxy.pac";

TEST(ProxyRouteTest, ChoosesRoutesBySourceOrder) {
  using Mode = ProxyPolicy::Mode;
  struct Case {
    const char* name;
    Env env;
    std::optional<SystemProxySettings> settings;  // none: a platform without user settings
    Scripts scripts;
    std::optional<ProxyPolicy> policy;
    const char* url;
    std::string routes;
    std::string log;  // after "proxy for api.example.com: "
    std::vector<std::string> asked;
  } cases[] = {
      {"nothing configured", {}, SystemProxySettings{}, {}, {}, kUrl, "DIRECT", "direct (no proxy configured)", {}},
      {"environment only (POSIX)", {{"HTTPS_PROXY", "http://u:secret@env:3128"}}, {}, {}, {}, kUrl,
       "PROXY env:3128", "PROXY env:3128 (from HTTPS_PROXY)", {}},
      {"environment wins over settings", {{"https_proxy", "env:3128"}},
       SystemProxySettings{true, kPac, "fixed:80", ""}, {{"detect", "PROXY wpad:1"}}, {}, kUrl,
       "PROXY env:3128", "PROXY env:3128 (from HTTPS_PROXY)", {}},
      {"NO_PROXY exempts the host with a proxy set", {{"HTTPS_PROXY", "env:3128"}, {"NO_PROXY", "example.com"}},
       SystemProxySettings{false, "", "fixed:80", ""}, {}, {}, kUrl, "DIRECT", "direct (NO_PROXY lists the host)", {}},
      {"NO_PROXY alone exempts the host", {{"NO_PROXY", ".example.com"}}, SystemProxySettings{false, "", "fixed:80", ""},
       {}, {}, kUrl, "DIRECT", "direct (NO_PROXY lists the host)", {}},
      {"NO_PROXY for another host leaves the settings", {{"NO_PROXY", "other.org"}},
       SystemProxySettings{false, "", "fixed:80", ""}, {}, {}, kUrl, "PROXY fixed:80",
       "PROXY fixed:80 (from the user's proxy settings)", {}},
      {"HTTP_PROXY does not decide for https", {{"HTTP_PROXY", "env:3128"}}, SystemProxySettings{false, "", "fixed:80", ""},
       {}, {}, kUrl, "PROXY fixed:80", "PROXY fixed:80 (from the user's proxy settings)", {}},
      {"fixed proxy", {}, SystemProxySettings{false, "", "127.0.0.1:3128", "<local>;*.corp.example"}, {}, {}, kUrl,
       "PROXY 127.0.0.1:3128", "PROXY 127.0.0.1:3128 (from the user's proxy settings)", {}},
      {"fixed proxy per scheme", {}, SystemProxySettings{false, "", "http=h:1;https=s:2;socks=x:3", ""}, {}, {}, kUrl,
       "PROXY s:2", "PROXY s:2 (from the user's proxy settings)", {}},
      {"fixed proxy for http only", {}, SystemProxySettings{false, "", "http=h:1", ""}, {}, {}, kUrl, "DIRECT",
       "direct (no proxy configured)", {}},
      {"bypass wildcard", {}, SystemProxySettings{false, "", "fixed:80", "intra;*.EXAMPLE.com"}, {}, {}, kUrl, "DIRECT",
       "direct (on the bypass list of the user's proxy settings)", {}},
      {"bypass <local> is for names without a dot", {}, SystemProxySettings{false, "", "fixed:80", "<local>"}, {}, {},
       kUrl, "PROXY fixed:80", "PROXY fixed:80 (from the user's proxy settings)", {}},
      {"auto-config script", {}, SystemProxySettings{false, kPac, "fixed:80", ""},
       {{kPac, "PROXY 127.0.0.1:3128; PROXY b:2; DIRECT"}}, {}, kUrl,
       "PROXY 127.0.0.1:3128, PROXY b:2, DIRECT",
       "PROXY 127.0.0.1:3128 (from the auto-config script http://127.0.0.1:8080/proxy.pac)", {kPac}},
      {"script answering DIRECT", {}, SystemProxySettings{false, kPac, "", ""}, {{kPac, "DIRECT"}}, {}, kUrl, "DIRECT",
       "direct (from the auto-config script http://127.0.0.1:8080/proxy.pac)", {kPac}},
      {"detection before the script", {}, SystemProxySettings{true, kPac, "", ""},
       {{"detect", "PROXY wpad:8080"}, {kPac, "PROXY pac:1"}}, {}, kUrl, "PROXY wpad:8080",
       "PROXY wpad:8080 (from automatic detection)", {"detect"}},
      {"failed detection gives way to the script", {}, SystemProxySettings{true, kPac, "", ""}, {{kPac, "PROXY pac:1"}},
       {}, kUrl, "PROXY pac:1",
       "PROXY pac:1 (from the auto-config script http://127.0.0.1:8080/proxy.pac; automatic detection failed: "
       "timed out)",
       {"detect", kPac}},
      {"failed script gives way to the fixed proxy", {}, SystemProxySettings{false, kPac, "fixed:80", ""}, {}, {}, kUrl,
       "PROXY fixed:80",
       "PROXY fixed:80 (from the user's proxy settings; the auto-config script http://127.0.0.1:8080/proxy.pac "
       "failed: timed out)",
       {kPac}},
      {"everything failed: direct", {}, SystemProxySettings{true, "http://u:pw@h/p.pac", "", ""}, {}, {}, kUrl, "DIRECT",
       "direct (no proxy configured; automatic detection failed: timed out; the auto-config script "
       "http://***@h/p.pac failed: timed out)",
       {"detect", "http://u:pw@h/p.pac"}},
      {"script naming only SOCKS counts as failed", {}, SystemProxySettings{false, kPac, "", ""},
       {{kPac, "SOCKS5 s:1080"}}, {}, kUrl, "DIRECT",
       "direct (no proxy configured; the auto-config script http://127.0.0.1:8080/proxy.pac failed: no usable "
       "entry in \"SOCKS5 s:1080\")",
       {kPac}},
      {"policy direct over environment and settings", {{"HTTPS_PROXY", "env:1"}},
       SystemProxySettings{true, kPac, "fixed:80", ""}, {}, Policy(Mode::kDirect), kUrl, "DIRECT",
       "direct (from the machine policy)", {}},
      {"user policy direct", {{"HTTPS_PROXY", "env:1"}}, {}, {},
       Policy(Mode::kDirect, "", "", "", ProxyPolicy::Scope::kUser), kUrl, "DIRECT", "direct (from the user policy)",
       {}},
      {"policy fixed servers", {{"HTTPS_PROXY", "env:1"}}, SystemProxySettings{false, "", "fixed:80", ""}, {},
       Policy(Mode::kFixedServers, "https=pol:3128;http=polh:80"), kUrl, "PROXY pol:3128",
       "PROXY pol:3128 (from the machine policy)", {}},
      {"user policy fixed servers", {}, {}, {},
       Policy(Mode::kFixedServers, "pol:3128", "", "", ProxyPolicy::Scope::kUser), kUrl, "PROXY pol:3128",
       "PROXY pol:3128 (from the user policy)", {}},
      {"policy bypass list", {}, {}, {}, Policy(Mode::kFixedServers, "pol:3128", "", "*.example.com"), kUrl, "DIRECT",
       "direct (on the bypass list of the machine policy)", {}},
      {"policy script", {{"HTTPS_PROXY", "env:1"}}, SystemProxySettings{}, {{kPac, "PROXY pac:1"}},
       Policy(Mode::kPacScript, "", kPac), kUrl, "PROXY pac:1",
       "PROXY pac:1 (from the machine policy, auto-config script http://127.0.0.1:8080/proxy.pac)", {kPac}},
      {"policy system skips the environment", {{"HTTPS_PROXY", "env:1"}},
       SystemProxySettings{false, "", "fixed:80", ""}, {}, Policy(Mode::kSystem), kUrl, "PROXY fixed:80",
       "PROXY fixed:80 (from the user's proxy settings)", {}},
      {"policy system without user settings (POSIX): environment", {{"HTTPS_PROXY", "env:1"}}, {}, {},
       Policy(Mode::kSystem), kUrl, "PROXY env:1", "PROXY env:1 (from HTTPS_PROXY)", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked;
    RouteInputs inputs;
    inputs.env = FromMap(c.env);
    inputs.policy = c.policy;
    inputs.settings = c.settings ? &*c.settings : nullptr;
    inputs.pac = FromScripts(c.scripts, &asked);
    RoutePlan plan = PlanRoutes(c.url, inputs);
    ASSERT_FALSE(plan.err) << base::ErrorText(plan.err);
    EXPECT_EQ(RouteList(plan), c.routes);
    ASSERT_FALSE(plan.routes.empty());
    EXPECT_EQ(DescribeRoute(c.url, plan, plan.routes.front()), "proxy for api.example.com: " + c.log);
    EXPECT_EQ(asked, c.asked);
  }
}

// A policy's script decides alone: direct only when its answer says so; a
// script that fails or names nothing usable sends nothing, and says why.
// The user's own script gives way to the next source instead.
TEST(ProxyRouteTest, PolicyScriptFailsClosed) {
  struct Case {
    const char* name;
    std::optional<PacAnswer> answer;  // none: no evaluator on this platform
    std::string routes;               // "" with the error below
    std::string log;
  } cases[] = {
      {"no evaluator", std::nullopt, "",
       "request not sent (the auto-config script http://127.0.0.1:8080/proxy.pac failed: not available on this "
       "platform; the machine policy allows no other route)"},
      {"unreachable", PacAnswer{"", base::NewError("WinHTTP error 12167")}, "",
       "request not sent (the auto-config script http://127.0.0.1:8080/proxy.pac failed: WinHTTP error 12167; the "
       "machine policy allows no other route)"},
      {"timed out", PacAnswer{"", base::NewError("no answer within 5 s")}, "",
       "request not sent (the auto-config script http://127.0.0.1:8080/proxy.pac failed: no answer within 5 s; the "
       "machine policy allows no other route)"},
      {"nothing usable", PacAnswer{"garbage text here", nullptr}, "",
       "request not sent (the auto-config script http://127.0.0.1:8080/proxy.pac failed: no usable entry in "
       "\"garbage text here\"; the machine policy allows no other route)"},
      {"says DIRECT", PacAnswer{"DIRECT", nullptr}, "DIRECT",
       "direct (from the machine policy, auto-config script http://127.0.0.1:8080/proxy.pac)"},
      {"names a proxy", PacAnswer{"return; PROXY p:3128", nullptr}, "PROXY p:3128",
       "PROXY p:3128 (from the machine policy, auto-config script http://127.0.0.1:8080/proxy.pac; left "
       "out of the script's answer: \"return\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RouteInputs inputs;
    inputs.env = FromMap({{"HTTPS_PROXY", "env:1"}});
    inputs.policy = Policy(ProxyPolicy::Mode::kPacScript, "", kPac);
    if (c.answer) inputs.pac = [&c](const PacSource&, std::string_view) { return *c.answer; };
    RoutePlan plan = PlanRoutes(kUrl, inputs);
    EXPECT_EQ(RouteList(plan), c.routes);
    if (c.routes.empty()) {
      ASSERT_TRUE(plan.err);
      EXPECT_EQ(DescribeFailedRoute(kUrl, plan), "proxy for api.example.com: " + c.log);
    } else {
      ASSERT_FALSE(plan.err) << base::ErrorText(plan.err);
      EXPECT_EQ(DescribeRoute(kUrl, plan, plan.routes.front()), "proxy for api.example.com: " + c.log);
    }
  }
  // The user's own script that fails gives way to their fixed proxy.
  RouteInputs inputs;
  inputs.env = FromMap({});
  SystemProxySettings settings{false, kPac, "fixed:80", ""};
  inputs.settings = &settings;
  inputs.pac = [](const PacSource&, std::string_view) { return PacAnswer{"garbage", nullptr}; };
  RoutePlan plan = PlanRoutes(kUrl, inputs);
  ASSERT_FALSE(plan.err);
  EXPECT_EQ(RouteList(plan), "PROXY fixed:80");
}

TEST(ProxyRouteTest, UnusableEnvironmentValueFailsTheRequest) {
  RouteInputs inputs;
  inputs.env = FromMap({{"HTTPS_PROXY", "https://alice:secret@proxy:8443"}});
  SystemProxySettings settings{false, "", "fixed:80", ""};
  inputs.settings = &settings;
  RoutePlan plan = PlanRoutes(kUrl, inputs);
  ASSERT_TRUE(plan.err);
  EXPECT_EQ(base::ErrorText(plan.err).find("secret"), std::string::npos);
}

TEST(ProxyRouteTest, ReadsScriptAnswersInBothForms) {
  struct Case {
    const char* list;
    std::string routes;
    std::vector<std::string> left_out;
  } cases[] = {
      {"PROXY a:1; PROXY b:2; DIRECT", "PROXY a:1, PROXY b:2, DIRECT", {}},
      {"proxy a:1;direct", "PROXY a:1, DIRECT", {}},
      {"a:1;b:2", "PROXY a:1, PROXY b:2", {}},  // WinHTTP's form
      {"a:1 b:2", "PROXY a:1, PROXY b:2", {}},
      {"http=a:1 https=b:2", "PROXY a:1", {}},
      {"HTTPS s:443; SOCKS s:1080; PROXY a:1", "PROXY a:1", {"HTTPS s:443", "SOCKS s:1080"}},
      {"PROXY a", "PROXY a:80", {}},
      {"PROXY", "", {"PROXY"}},
      {"", "", {}},
      // Text that is no entry is never read as a proxy name.
      {"return", "", {"return"}},
      {"garbage text here", "", {"garbage", "text", "here"}},
      {"PROXY a:1 b:2", "", {"PROXY a:1 b:2"}},
      {"DIRECT now", "", {"DIRECT now"}},
      {"PROXY a:x; DIRECT", "DIRECT", {"PROXY a:x"}},
      {"http://a:1", "", {"http://a:1"}},
      {"a:1; return", "PROXY a:1", {"return"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    RoutePlan plan;
    std::vector<std::string> left_out;
    plan.routes = PacRoutes(c.list, &left_out);
    EXPECT_EQ(RouteList(plan), c.routes);
    EXPECT_EQ(left_out, c.left_out);
  }
}

TEST(ProxyRouteTest, MatchesBypassEntries) {
  struct Case {
    const char* list;
    const char* url;
    bool bypassed;
  } cases[] = {
      {"<local>", "https://intranet/x", true},
      {"<local>", "https://localhost:8443/x", true},
      {"<local>", "https://127.0.0.1/x", false},
      {"<local>", "https://a.example/x", false},
      {"*.corp.example", "https://svc.corp.example/", true},
      {"*.corp.example", "https://corp.example/", false},
      {"corp.example", "https://svc.corp.example/", false},
      {"10.*", "http://10.1.2.3/", true},
      {"*example*", "https://www.EXAMPLE.org/", true},
      {"localhost:8443", "https://localhost:8443/", true},
      {"localhost:8443", "https://localhost:9443/", false},
      {"https://host", "https://host/", true},
      {"http://host", "https://host/", false},
      {"a; b ,c", "https://c/", true},
      {"", "https://c/", false},
      // A port that is not a number: the entry matches nothing.
      {"localhost:abc", "https://localhost:8443/", false},
      {"localhost:", "https://localhost/", false},
      {"[::1]:x", "https://[::1]/", false},
      // IPv6 literals as written, with or without a port.
      {"[::1]:8443", "https://[::1]:8443/", true},
      {"[::1]:8443", "https://[::1]:9443/", false},
      {"[::1]", "https://[::1]:9443/", true},
      {"::1", "https://[::1]/", true},
      {"https://[::1]:8443", "https://[::1]:8443/", true},
      // A trailing dot on either side is ignored.
      {"svc.corp.example", "https://svc.corp.example./", true},
      {"svc.corp.example.", "https://svc.corp.example/", true},
      {"*.corp.example", "https://svc.corp.example./", true},
      {"<local>", "https://intranet./", true},
      // Stars anywhere, many of them.
      {"*a*b*", "https://xaxxbx/", true},
      {"*a*b*", "https://xbxxax/", false},
      {"a*a", "https://a/", false},
      {"a**", "https://a/", true},
      {"**", "https://x/", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.list) + " " + c.url);
    EXPECT_EQ(BypassListMatches(c.list, c.url), c.bypassed);
  }
}

// The matcher has no backtracking to blow up: many stars against a long
// host give the right answer (the time is in bench/wildcard_bench.cc).
TEST(ProxyRouteTest, ManyStarsAgainstALongHost) {
  std::string pattern;
  for (int i = 0; i < 30; ++i) pattern += "*a";
  std::string host;
  while (host.size() < 240) host += host.size() % 60 == 59 ? '.' : 'a';
  EXPECT_FALSE(BypassListMatches(pattern + "*b", "https://" + host + "/"));
  EXPECT_TRUE(BypassListMatches(pattern + "*b", "https://" + host + "b/"));
  EXPECT_TRUE(BypassListMatches(pattern + "*", "https://" + host + "/"));
  EXPECT_FALSE(BypassListMatches(pattern + "*", "https://" + host.substr(0, 20) + "/"));
}

// Entries that match nothing are named in the route's log line.
TEST(ProxyRouteTest, NotesIgnoredBypassAndNoProxyEntries) {
  RouteInputs inputs;
  inputs.env = FromMap({{"HTTPS_PROXY", "env:1"}, {"NO_PROXY", "api.example.com:abc"}});
  RoutePlan plan = PlanRoutes(kUrl, inputs);
  ASSERT_FALSE(plan.err);
  EXPECT_EQ(DescribeRoute(kUrl, plan, plan.routes.front()),
            "proxy for api.example.com: PROXY env:1 (from HTTPS_PROXY; NO_PROXY entry \"api.example.com:abc\" "
            "ignored: its port is not a number)");
  inputs.policy = Policy(ProxyPolicy::Mode::kFixedServers, "p:3128", "", "api.example.com:https;*.corp");
  plan = PlanRoutes(kUrl, inputs);
  ASSERT_FALSE(plan.err);
  EXPECT_EQ(DescribeRoute(kUrl, plan, plan.routes.front()),
            "proxy for api.example.com: PROXY p:3128 (from the machine policy; bypass entry "
            "\"api.example.com:https\" ignored: its port is not a number)");
}

// Only a 407 from the proxy gets credentials; the logged-on user's only for a
// proxy the system or the administrator configured.
TEST(ProxyRouteTest, AnswersAuthenticationChallenges) {
  Proxy with_password{"env", 3128, "alice", "pw"};
  Proxy without_password{"sys", 8080, "", ""};
  struct Case {
    const char* name;
    RouteSource source;
    const Proxy& proxy;
    Challenge challenge;
    ChallengeAnswer answer;
  } cases[] = {
      {"origin 401 with Negotiate", RouteSource::kAutoConfigScript, without_password, {401, false, true, false},
       ChallengeAnswer::kNone},
      {"origin 401 with Basic, environment proxy", RouteSource::kEnvironment, with_password, {401, true, false, false},
       ChallengeAnswer::kNone},
      {"system proxy offers Negotiate", RouteSource::kAutoConfigScript, without_password, {407, false, true, false},
       ChallengeAnswer::kLoggedOnUser},
      {"fixed system proxy offers NTLM", RouteSource::kUserSettings, without_password, {407, true, true, false},
       ChallengeAnswer::kLoggedOnUser},
      {"detected proxy", RouteSource::kAutoDetection, without_password, {407, false, true, false},
       ChallengeAnswer::kLoggedOnUser},
      {"policy proxy", RouteSource::kPolicy, without_password, {407, false, true, false},
       ChallengeAnswer::kLoggedOnUser},
      {"once only", RouteSource::kUserSettings, without_password, {407, false, true, true}, ChallengeAnswer::kFail},
      {"system proxy offering only Basic", RouteSource::kUserSettings, without_password, {407, true, false, false},
       ChallengeAnswer::kFail},
      {"environment proxy never gets the logged-on user", RouteSource::kEnvironment, without_password,
       {407, false, true, false}, ChallengeAnswer::kFail},
      {"environment proxy with Basic", RouteSource::kEnvironment, with_password, {407, true, true, false},
       ChallengeAnswer::kBasicFromProxyUrl},
      {"environment proxy refused the password", RouteSource::kEnvironment, with_password, {407, true, false, true},
       ChallengeAnswer::kFail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoutePlan plan;
    plan.source = c.source;
    EXPECT_EQ(AnswerChallenge(plan, c.proxy, c.challenge), c.answer);
  }
}

// The route as a failed check's outcome names it: the proxy or direct, and
// the one setting that chose it, with no credential.
TEST(ProxyRouteTest, SummarizesTheRouteTakenForTheOutcome) {
  using Mode = ProxyPolicy::Mode;
  struct Case {
    const char* name;
    Env env;
    std::optional<SystemProxySettings> settings;
    Scripts scripts;
    std::optional<ProxyPolicy> policy;
    std::string summary;
  } cases[] = {
      {"nothing configured", {}, SystemProxySettings{}, {}, {}, "direct"},
      {"environment, credentials left out", {{"HTTPS_PROXY", "http://alice:s3cret@env:3128"}}, {}, {}, {},
       "via proxy http://env:3128 from the environment variable HTTPS_PROXY"},
      {"NO_PROXY", {{"HTTPS_PROXY", "env:3128"}, {"NO_PROXY", "example.com"}}, {}, {}, {},
       "direct from the environment variable NO_PROXY"},
      {"user's fixed proxy", {}, SystemProxySettings{false, "", "fixed:80", ""}, {}, {},
       "via proxy http://fixed:80 from the user's proxy settings"},
      {"user's bypass list", {}, SystemProxySettings{false, "", "fixed:80", "*.example.com"}, {}, {},
       "direct from the user's proxy settings"},
      {"user's auto-config script", {}, SystemProxySettings{false, kPac, "", ""}, {{kPac, "PROXY pac:1"}}, {},
       "via proxy http://pac:1 from the auto-config script http://127.0.0.1:8080/proxy.pac"},
      {"automatic detection", {}, SystemProxySettings{true, "", "", ""}, {{"detect", "PROXY wpad:8080"}}, {},
       "via proxy http://wpad:8080 from automatic detection"},
      {"policy direct", {{"HTTPS_PROXY", "env:1"}}, {}, {}, Policy(Mode::kDirect),
       "direct from the machine policy ProxyMode"},
      {"policy fixed servers", {}, {}, {}, Policy(Mode::kFixedServers, "pol:3128"),
       "via proxy http://pol:3128 from the machine policy ProxyServer"},
      {"user policy fixed servers", {}, {}, {}, Policy(Mode::kFixedServers, "pol:3128", "", "", ProxyPolicy::Scope::kUser),
       "via proxy http://pol:3128 from the user policy ProxyServer"},
      {"policy bypass list", {}, {}, {}, Policy(Mode::kFixedServers, "pol:3128", "", "*.example.com"),
       "direct from the machine policy ProxyBypassList"},
      {"policy script", {}, {}, {{kPac, "PROXY pac:1"}}, Policy(Mode::kPacScript, "", kPac),
       "via proxy http://pac:1 from the machine policy ProxyPacUrl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked;
    RouteInputs inputs;
    inputs.env = FromMap(c.env);
    inputs.policy = c.policy;
    inputs.settings = c.settings ? &*c.settings : nullptr;
    inputs.pac = FromScripts(c.scripts, &asked);
    RoutePlan plan = PlanRoutes(kUrl, inputs);
    ASSERT_FALSE(plan.routes.empty()) << base::ErrorText(plan.err);
    EXPECT_EQ(RouteSummary(plan, plan.routes.front()), c.summary);
  }
}

TEST(ProxyRouteTest, DescribesRoutesWithoutCredentials) {
  RouteInputs inputs;
  inputs.env = FromMap({{"HTTPS_PROXY", "http://alice:s3cret@proxy.corp:3128"}});
  RoutePlan plan = PlanRoutes(kUrl, inputs);
  std::string text = DescribeRoute(kUrl, plan, plan.routes.front());
  EXPECT_EQ(text, "proxy for api.example.com: PROXY proxy.corp:3128 (from HTTPS_PROXY)");
}

}  // namespace
}  // namespace net
