// Runs the client against the local test service (testing/server): real
// TLS, real sockets, a real proxy. The service's addresses come from the
// QX_TEST_* environment variables its start script writes.
#include "net/http_client.h"
#include "net/proxy/proxied_answer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "net/proxy/policy.h"
#include "testing/test_service.h"

namespace net {
namespace {

using std::chrono::milliseconds;
using testing_support::ServiceUrl;
using testing_support::UniqueTag;

void SetEnv(const std::string& name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value.c_str());
#else
  setenv(name.c_str(), value.c_str(), 1);
#endif
}

void UnsetEnv(const std::string& name) {
#ifdef _WIN32
  _putenv_s(name.c_str(), "");
#else
  unsetenv(name.c_str());
#endif
}

// Sets proxy variables for one scope and clears every proxy variable on the
// way in and out, so the surrounding environment cannot leak into a test.
using EnvValues = std::vector<std::pair<std::string, std::string>>;

class ScopedProxyEnv {
 public:
  explicit ScopedProxyEnv(const EnvValues& values) {
    ClearAll();
    for (const auto& [name, value] : values) SetEnv(name, value);
  }
  ~ScopedProxyEnv() { ClearAll(); }

 private:
  static void ClearAll() {
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"}) {
      UnsetEnv(name);
    }
  }
};

// The byte the service sends at offset i of a generated body.
char PatternByte(std::size_t i) { return static_cast<char>(i % 251); }

struct Fetched {
  int status = 0;
  std::int64_t content_length = 0;
  std::string body;
  base::Error err;  // from Send or from a Read
  std::string route;  // the route the answer came on, or the failed one's
};

// Reads the whole body with a small buffer, the way the download does.
base::Error ReadAll(Response& response, std::string* body) {
  char buffer[32 * 1024];
  while (true) {
    ReadResult read = response.Read(buffer, sizeof buffer);
    if (read.err) return read.err;
    if (read.bytes == 0) return nullptr;
    body->append(buffer, read.bytes);
  }
}

Fetched Fetch(const Request& request, ClientOptions options = {}) {
  Fetched fetched;
  SendResult sent = NewClient(options)->Send(base::Context::Background(), request);
  fetched.route = sent.route;
  if (sent.err) {
    EXPECT_EQ(sent.response, nullptr);
    // A failed send carries its route beside its unchanged text.
    EXPECT_EQ(RouteOf(sent.err), sent.route);
    fetched.err = sent.err;
    return fetched;
  }
  EXPECT_NE(sent.response, nullptr);
  fetched.status = sent.response->StatusCode();
  fetched.content_length = sent.response->ContentLength();
  fetched.err = ReadAll(*sent.response, &fetched.body);
  return fetched;
}

Fetched Get(const std::string& url) { return Fetch(Request{"GET", url, {}, std::nullopt}); }

// A control endpoint's JSON answer (fetched without the client under test).
nlohmann::json ControlJson(const std::string& path_and_query) {
  testing_support::ControlResponse answer = testing_support::ControlGet(path_and_query);
  EXPECT_EQ(answer.status, 200) << path_and_query;
  return nlohmann::json::parse(answer.body, nullptr, /*allow_exceptions=*/false);
}

// What the service recorded for requests carrying `tag`.
nlohmann::json RecordedRequests(const std::string& tag) { return ControlJson("/__requests?tag=" + tag); }

// Every target the proxy was asked for, oldest first.
nlohmann::json ProxyLog() { return ControlJson("/__proxy_log"); }

std::string HostPortOf(const std::string& url) { return url.substr(url.find("://") + 3); }

std::string Base64Decode(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    std::size_t value = alphabet.find(c);
    if (value == std::string::npos) continue;
    bits = (bits << 6) | static_cast<unsigned>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(base_.empty()); }
  const std::string base_ = ServiceUrl("QX_TEST_URL");
};

TEST_F(HttpClientTest, BodyArrivesExactlyInEveryFraming) {
  struct Case {
    const char* query;
    std::size_t size;
    std::int64_t content_length;
  } cases[] = {
      {"size=300000", 300000, 300000},
      {"size=300000&chunked=1", 300000, -1},
      {"size=300000&nolen=1", 300000, -1},
      {"size=0", 0, 0},
      {"size=70000&chunked=1&chunk_delay=5", 70000, -1},
  };
  for (const Case& c : cases) {
    Fetched got = Get(base_ + "/body?" + c.query);
    ASSERT_EQ(got.err, nullptr) << c.query << ": " << base::ErrorText(got.err);
    EXPECT_EQ(got.status, 200) << c.query;
    EXPECT_EQ(got.content_length, c.content_length) << c.query;
    ASSERT_EQ(got.body.size(), c.size) << c.query;
    for (std::size_t i = 0; i < got.body.size(); ++i) {
      ASSERT_EQ(got.body[i], PatternByte(i)) << c.query << " at offset " << i;
    }
  }
}

TEST_F(HttpClientTest, StatusHeadersAndBodyOfAnErrorAnswerArePassedOn) {
  Fetched got = Get(base_ + "/missing?status=404&body=not%20found");
  ASSERT_EQ(got.err, nullptr) << base::ErrorText(got.err);
  EXPECT_EQ(got.status, 404);
  EXPECT_EQ(got.body, "not found");

  SendResult sent = NewClient({})->Send(base::Context::Background(),
                                        {"GET", base_ + "/h?status=201&hdr=X-Answer:%20forty%20two", {}, {}});
  ASSERT_EQ(sent.err, nullptr) << base::ErrorText(sent.err);
  EXPECT_EQ(sent.response->StatusCode(), 201);
  EXPECT_EQ(sent.response->Header("x-ANSWER").value_or("<none>"), "forty two");
  EXPECT_FALSE(sent.response->Header("X-Not-There").has_value());
}

TEST_F(HttpClientTest, PostSendsExactBodyWithLengthAndOnlyTheCallersHeaders) {
  std::string body = "{\"title\":\"\",\"platform\":\"win32\"}";
  body.push_back('\0');
  body += "\xC3\xA9\r\n end";
  const std::string tag = UniqueTag("post-exact");
  Request request{"POST", base_ + "/api/echo?tag=" + tag, {}, body};
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}, {"X-Trace", "a b"}};
  Fetched got = Fetch(request);
  ASSERT_EQ(got.err, nullptr) << base::ErrorText(got.err);
  EXPECT_EQ(got.status, 200);

  nlohmann::json recorded = RecordedRequests(tag);
  ASSERT_TRUE(recorded.is_array() && recorded.size() == 1) << recorded.dump();
  const nlohmann::json& entry = recorded[0];
  EXPECT_EQ(entry["method"], "POST");
  EXPECT_EQ(Base64Decode(entry["body_b64"].get<std::string>()), body);
  std::map<std::string, std::string> headers;
  for (const auto& header : entry["headers"]) {
    std::string name = header[0].get<std::string>();
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    headers[name] = header[1].get<std::string>();
  }
  EXPECT_EQ(headers["content-length"], std::to_string(body.size()));
  EXPECT_EQ(headers["content-type"], "application/json");
  EXPECT_EQ(headers["accept"], "application/json");
  EXPECT_EQ(headers["x-trace"], "a b");
  // Besides the caller's headers only what HTTP itself needs.
  for (const auto& [name, value] : headers) {
    bool allowed = name == "host" || name == "content-length" || name == "connection" || name == "content-type" ||
                   name == "accept" || name == "x-trace";
    EXPECT_TRUE(allowed) << "unexpected header " << name << ": " << value;
  }
}

TEST_F(HttpClientTest, RedirectsAreFollowedUpToTheLimit) {
  Fetched ten = Get(base_ + "/hop?hops=10&size=1000");
  ASSERT_EQ(ten.err, nullptr) << base::ErrorText(ten.err);
  EXPECT_EQ(ten.status, 200);
  EXPECT_EQ(ten.content_length, 1000);
  EXPECT_EQ(ten.body.size(), 1000u);

  Fetched eleven = Get(base_ + "/hop?hops=11&size=1000");
  EXPECT_NE(eleven.err, nullptr) << "status " << eleven.status;

  ClientOptions no_redirects;
  no_redirects.max_redirects = 0;
  SendResult sent = NewClient(no_redirects)->Send(base::Context::Background(), {"GET", base_ + "/hop?hops=1", {}, {}});
  ASSERT_EQ(sent.err, nullptr) << base::ErrorText(sent.err);
  EXPECT_EQ(sent.response->StatusCode(), 302);
  EXPECT_EQ(sent.response->Header("Location").value_or("").find(base_ + "/hop?hops=0"), 0u)
      << sent.response->Header("Location").value_or("<none>");
}

TEST_F(HttpClientTest, RedirectFromHttpsToPlainHttpIsRefused) {
  const std::string tag = UniqueTag("downgrade");
  std::string plain = ServiceUrl("QX_TEST_PLAIN_URL") + "/down%3Ftag%3D" + tag + "%26body%3Dinsecure";
  Fetched got = Get(base_ + "/start?redirect=" + plain);
  EXPECT_NE(got.err, nullptr) << "status " << got.status << " body " << got.body;
  EXPECT_TRUE(RecordedRequests(tag).empty()) << "the plain http target was contacted";

  // Plain http to https is an upgrade and allowed.
  Fetched upgrade = Get(ServiceUrl("QX_TEST_PLAIN_URL") + "/start?redirect=" + base_ + "/up%3Fbody%3Dsecure");
  ASSERT_EQ(upgrade.err, nullptr) << base::ErrorText(upgrade.err);
  EXPECT_EQ(upgrade.body, "secure");
}

// The recorded headers of a request, names lower-cased.
std::map<std::string, std::string> RecordedHeaders(const nlohmann::json& entry) {
  std::map<std::string, std::string> headers;
  for (const auto& header : entry["headers"]) {
    std::string name = header[0].get<std::string>();
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    headers[name] = header[1].get<std::string>();
  }
  return headers;
}

std::string UrlEncoded(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '_' || c == '.' || c == '/') {
      out += c;
    } else {
      out += {'%', kHex[byte >> 4], kHex[byte & 15]};
    }
  }
  return out;
}

TEST_F(HttpClientTest, RedirectStatusDecidesMethodAndBodyOfTheNextHop) {
  struct Case {
    int status;
    const char* method_after;
    bool body_kept;
  } cases[] = {
      {301, "GET", false}, {302, "GET", false}, {303, "GET", false}, {307, "POST", true}, {308, "POST", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const std::string tag = UniqueTag("redirect-method");
    // A relative Location: resolved against the URL of the hop.
    std::string target = UrlEncoded("/landed?tag=" + tag + "&body=ok");
    Request request{"POST",
                    base_ + "/start?tag=" + tag + "&redirect_status=" + std::to_string(c.status) +
                        "&redirect=" + target,
                    {{"Content-Type", "application/json"}, {"Accept", "application/json"}},
                    std::string("{\"k\":1}")};
    Fetched got = Fetch(request);
    ASSERT_EQ(got.err, nullptr) << base::ErrorText(got.err);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "ok");

    nlohmann::json recorded = RecordedRequests(tag);
    ASSERT_TRUE(recorded.is_array() && recorded.size() == 2) << recorded.dump();
    EXPECT_EQ(recorded[1]["path"], "/landed");
    EXPECT_EQ(recorded[1]["method"], c.method_after);
    EXPECT_EQ(Base64Decode(recorded[1]["body_b64"].get<std::string>()), c.body_kept ? "{\"k\":1}" : "");
    std::map<std::string, std::string> headers = RecordedHeaders(recorded[1]);
    EXPECT_EQ(headers.count("content-type"), c.body_kept ? 1u : 0u);
    EXPECT_EQ(headers["accept"], "application/json");
  }
}

TEST_F(HttpClientTest, A300IsAFinalAnswerWithItsOwnBody) {
  const std::string tag = UniqueTag("multiple");
  const std::string elsewhere = "/elsewhere-" + tag;
  Request request{"POST", base_ + "/m?tag=" + tag + "&status=300&hdr=Location:" + elsewhere + "&body=choices",
                  {{"Content-Type", "application/json"}}, std::string("{}")};
  Fetched got = Fetch(request);
  ASSERT_EQ(got.err, nullptr) << base::ErrorText(got.err);
  EXPECT_EQ(got.status, 300);
  EXPECT_EQ(got.body, "choices");
  EXPECT_TRUE(ControlJson("/__requests?path=" + elsewhere).empty()) << "the 300's Location was followed";
}

TEST_F(HttpClientTest, StatusComesFromTheStatusLineNotFromAHeaderThatLooksLikeOne) {
  ClientOptions options;
  options.idle_timeout = milliseconds(5000);
  Fetched got = Fetch({"GET", base_ + "/h?hdr=HTTP/1.1%20404%20Nope:x&body=fine", {}, std::nullopt}, options);
#ifdef _WIN32
  // Wine's WinHTTP waits for more after such a line; a failure is fine, a
  // 404 is not.
  if (got.err) return;
#endif
  ASSERT_EQ(got.err, nullptr) << base::ErrorText(got.err);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "fine");
}

// Plain http on two names of one listener, "localhost" and "127.0.0.1",
// which NO_PROXY tells apart. The proxy forwards plain http in absolute form,
// so its log shows exactly which hops went through it; a dead proxy shows a
// hop that had to go through one.
TEST_F(HttpClientTest, ProxyIsChosenAgainForEveryHop) {
  const std::string plain = ServiceUrl("QX_TEST_PLAIN_URL");
  const std::string by_address = "http://127.0.0.1:" + plain.substr(plain.rfind(':') + 1);
  const std::string dead_proxy = "http://127.0.0.1:1";

  // A NO_PROXY host that redirects elsewhere: the second hop must take the
  // proxy, which is dead, so the target is never reached.
  const std::string tag_a = UniqueTag("per-hop-a");
  Fetched past_proxy;
  {
    ScopedProxyEnv env({{"HTTP_PROXY", dead_proxy}, {"NO_PROXY", "localhost"}});
    past_proxy = Get(plain + "/first?tag=" + tag_a + "&redirect=" +
                     UrlEncoded(by_address + "/second?body=ok&tag=" + tag_a));
  }
  EXPECT_NE(past_proxy.err, nullptr) << "the second hop went direct: " << past_proxy.body;
  nlohmann::json recorded = RecordedRequests(tag_a);
  ASSERT_TRUE(recorded.is_array() && recorded.size() == 1) << recorded.dump();
  EXPECT_EQ(recorded[0]["path"], "/first");

  // A proxied URL that redirects to a NO_PROXY host: the second hop goes
  // direct, so the proxy sees only the first.
  const std::string tag_b = UniqueTag("per-hop-b");
  const std::string second = by_address + "/second?body=ok&tag=" + tag_b;
  const std::string first = plain + "/first?tag=" + tag_b + "&redirect=" + UrlEncoded(second);
  Fetched direct;
  {
    ScopedProxyEnv env({{"HTTP_PROXY", ServiceUrl("QX_TEST_PROXY")}, {"NO_PROXY", "127.0.0.1"}});
    direct = Get(first);
  }
  ASSERT_EQ(direct.err, nullptr) << base::ErrorText(direct.err);
  EXPECT_EQ(direct.body, "ok");
  nlohmann::json log = ProxyLog();
  ASSERT_TRUE(log.is_array());
  EXPECT_NE(std::find(log.begin(), log.end(), first), log.end()) << log.dump();
  EXPECT_EQ(std::find(log.begin(), log.end(), second), log.end()) << log.dump();
}

TEST_F(HttpClientTest, AuthorizationStaysWithTheOriginItWasGivenFor) {
  const std::string plain = ServiceUrl("QX_TEST_PLAIN_URL");
  const std::string other_host = "http://127.0.0.1:" + plain.substr(plain.rfind(':') + 1);
  struct Case {
    const char* name;
    std::string target_base;
    bool kept;
  } cases[] = {{"same origin", plain, true}, {"another host", other_host, false}};
  for (const Case& c : cases) {
    const std::string tag = UniqueTag("auth-hop");
    std::string target = UrlEncoded(c.target_base + "/landed?tag=" + tag + "&body=ok");
    Request request{"GET", plain + "/start?tag=" + tag + "&redirect=" + target,
                    {{"Authorization", "Bearer S3cr3tToken"}}, std::nullopt};
    Fetched got = Fetch(request);
    ASSERT_EQ(got.err, nullptr) << c.name << ": " << base::ErrorText(got.err);
    nlohmann::json recorded = RecordedRequests(tag);
    ASSERT_TRUE(recorded.is_array() && recorded.size() == 2) << c.name << ": " << recorded.dump();
    EXPECT_EQ(RecordedHeaders(recorded[0])["authorization"], "Bearer S3cr3tToken") << c.name;
    EXPECT_EQ(RecordedHeaders(recorded[1]).count("authorization"), c.kept ? 1u : 0u) << c.name;
  }
}

TEST_F(HttpClientTest, UntrustedCertificatesAreRefused) {
  for (const char* name : {"QX_TEST_UNTRUSTED_URL", "QX_TEST_EXPIRED_URL", "QX_TEST_WRONGHOST_URL"}) {
    const std::string tag = UniqueTag("tls");
    Fetched got = Get(ServiceUrl(name) + "/secret?tag=" + tag);
    ASSERT_NE(got.err, nullptr) << name << " was accepted";
    EXPECT_FALSE(base::Is(got.err, base::Canceled())) << name;
    EXPECT_EQ(base::ErrorText(got.err).rfind("TLS ", 0), 0u) << name << ": " << base::ErrorText(got.err);
    EXPECT_TRUE(RecordedRequests(tag).empty()) << name << ": the request went through";
  }
}

// A server that offers nothing newer than TLS 1.1 is refused before any
// request reaches it, whatever the system's TLS library would still allow.
TEST_F(HttpClientTest, ServerOfferingOnlyTls11IsRefused) {
  const char* old_tls = std::getenv("QX_TEST_TLS11_URL");
  if (old_tls == nullptr || *old_tls == '\0') GTEST_SKIP() << "this machine's OpenSSL offers no TLS 1.1 server";
  const std::string tag = UniqueTag("tls11");
  Fetched got = Get(std::string(old_tls) + "/old?body=accepted&tag=" + tag);
  ASSERT_NE(got.err, nullptr) << "got " << got.status << " " << got.body;
  EXPECT_TRUE(RecordedRequests(tag).empty());
}

TEST_F(HttpClientTest, ConnectionRefusedIsAnError) {
  // Port 1 on loopback: nothing listens there.
  Fetched got = Get("https://localhost:1/x");
  ASSERT_NE(got.err, nullptr);
  EXPECT_FALSE(base::Is(got.err, base::Canceled()));
}

TEST_F(HttpClientTest, ProxyFromTheEnvironmentIsUsed) {
  const std::string proxy = ServiceUrl("QX_TEST_PROXY");
  const std::string plain = ServiceUrl("QX_TEST_PLAIN_URL");
  // Nothing listens there: a request that goes through it fails.
  const std::string dead_proxy = "http://127.0.0.1:1";
  const std::string tag = UniqueTag("proxied");
  enum Outcome { kThroughProxy, kDirect, kFailsAtDeadProxy };
  struct Case {
    const char* name;
    EnvValues env;
    std::string url;
    Outcome outcome;
    std::string logged;  // the proxy log entry that proves kThroughProxy
  } cases[] = {
      {"https through CONNECT", {{"HTTPS_PROXY", proxy}}, base_ + "/via?body=ok", kThroughProxy, HostPortOf(base_)},
      {"credentials in the address", {{"https_proxy", "http://user:s%40cret@" + HostPortOf(proxy)}},
       base_ + "/via?body=ok", kThroughProxy, HostPortOf(base_)},
      {"http in absolute form", {{"HTTP_PROXY", proxy}}, plain + "/via?body=ok&tag=" + tag, kThroughProxy,
       plain + "/via?body=ok&tag=" + tag},
      {"https uses HTTPS_PROXY", {{"HTTPS_PROXY", dead_proxy}}, base_ + "/via?body=ok", kFailsAtDeadProxy, ""},
      {"NO_PROXY host goes direct", {{"HTTPS_PROXY", dead_proxy}, {"NO_PROXY", "example.com, localhost"}},
       base_ + "/via?body=ok", kDirect, ""},
      {"NO_PROXY star goes direct", {{"HTTP_PROXY", dead_proxy}, {"no_proxy", "*"}}, plain + "/via?body=ok", kDirect,
       ""},
      {"https ignores HTTP_PROXY", {{"HTTP_PROXY", dead_proxy}}, base_ + "/via?body=ok", kDirect, ""},
  };
  for (const Case& c : cases) {
    nlohmann::json before = ProxyLog();
    Fetched got;
    {
      ScopedProxyEnv env(c.env);
      got = Get(c.url);
    }
    if (c.outcome == kFailsAtDeadProxy) {
      EXPECT_NE(got.err, nullptr) << c.name << ": went direct";
      continue;
    }
    ASSERT_EQ(got.err, nullptr) << c.name << ": " << base::ErrorText(got.err);
    EXPECT_EQ(got.body, "ok") << c.name;
    if (c.outcome == kThroughProxy) {
      nlohmann::json after = ProxyLog();
      ASSERT_TRUE(before.is_array() && after.is_array()) << c.name;
      // Other test programs may use the proxy at the same time: look for
      // our entry among the new ones.
      bool found = false;
      for (std::size_t i = before.size(); i < after.size(); ++i) found = found || after[i] == c.logged;
      EXPECT_TRUE(found) << c.name << ": " << c.logged << " not in " << after.dump();
    }
  }
}

// The administrator's policy stands over the environment. A proxy that cannot
// be connected to gives way to the next one in the list, on both builds; when
// none can be, the request fails. The route taken comes back with the answer
// or the failure.
TEST_F(HttpClientTest, AdministratorsProxyPolicyDecidesTheRoute) {
  const std::string proxy = HostPortOf(ServiceUrl("QX_TEST_PROXY"));
  const std::string dead_proxy = "127.0.0.1:1";
  using Mode = ProxyPolicy::Mode;
  struct Case {
    const char* name;
    Mode mode;
    std::string server;
    std::string bypass;
    bool through_proxy;
    bool fails;
    std::string route;
  } cases[] = {
      {"direct over HTTPS_PROXY", Mode::kDirect, "", "", false, false, "direct from the machine policy ProxyMode"},
      {"fixed server over HTTPS_PROXY", Mode::kFixedServers, "https=" + proxy, "", true, false,
       "via proxy http://" + proxy + " from the machine policy ProxyServer"},
      {"bypass list", Mode::kFixedServers, proxy, "*.corp.example;localhost", false, false,
       "direct from the machine policy ProxyBypassList"},
      {"refusing proxy gives way to the next", Mode::kFixedServers, dead_proxy + ";" + proxy, "", true, false,
       "via proxy http://" + proxy + " from the machine policy ProxyServer"},
      {"no proxy can be connected to", Mode::kFixedServers, dead_proxy + ";127.0.0.1:2", "", false, true,
       "via proxy http://127.0.0.1:2 from the machine policy ProxyServer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nlohmann::json before = ProxyLog();
    Fetched got;
    {
      ScopedProxyEnv env({{"HTTPS_PROXY", "http://" + dead_proxy}});
      ProxyPolicy policy;
      policy.mode = c.mode;
      policy.server = c.server;
      policy.bypass_list = c.bypass;
      SetProxyPolicy(policy);
      got = Get(base_ + "/policy?body=ok");
      SetProxyPolicy(std::nullopt);
    }
    EXPECT_EQ(got.route, c.route);
    if (c.fails) {
      EXPECT_NE(got.err, nullptr);
      continue;
    }
    ASSERT_EQ(got.err, nullptr) << base::ErrorText(got.err);
    EXPECT_EQ(got.body, "ok");
    nlohmann::json after = ProxyLog();
    ASSERT_TRUE(before.is_array() && after.is_array());
    bool found = false;
    for (std::size_t i = before.size(); i < after.size(); ++i) found = found || after[i] == HostPortOf(base_);
    // Other test programs may use the proxy meanwhile: only a CONNECT seen
    // proves anything, and only where one is expected.
    if (c.through_proxy) {
      EXPECT_TRUE(found) << after.dump();
    }
  }
}

// The proxy's password goes to the proxy only: never to the origin server,
// never into an error text.
TEST_F(HttpClientTest, ProxyPasswordNeverReachesTheOriginServer) {
  const std::string tag = UniqueTag("no-leak");
  const std::string password = "S3cr3t:p@ss-w\xC3\xB6rd";
  Fetched got;
  {
    ScopedProxyEnv env({{"HTTPS_PROXY", "http://qx-user:" + UrlEncoded(password) + "@" +
                                            HostPortOf(ServiceUrl("QX_TEST_PROXY"))}});
    got = Get(base_ + "/origin?body=ok&tag=" + tag);
  }
  ASSERT_EQ(got.err, nullptr) << base::ErrorText(got.err);
  EXPECT_EQ(got.body, "ok");
  nlohmann::json recorded = RecordedRequests(tag);
  ASSERT_EQ(recorded.size(), 1u) << recorded.dump();
  for (const auto& [name, value] : RecordedHeaders(recorded[0])) {
    EXPECT_NE(name, "proxy-authorization");
    EXPECT_NE(name, "authorization");
    EXPECT_EQ(value.find("S3cr3t"), std::string::npos) << name;
  }
}

// The proxy's password goes to the proxy only once it asks for it with a
// 407: an open proxy (or one that only forwards) never sees it, and one
// that asks gets it on the next try. Wine's WinHTTP puts no credentials on a
// CONNECT, so there an https request through the asking proxy ends in its
// 407; the first request goes without credentials on both builds.
TEST_F(HttpClientTest, ProxyCredentialsOnlyAfterTheProxyAsks) {
  const std::string user = "qx-user", password = "S3cr3t:pw";
  const std::string expected = "Basic cXgtdXNlcjpTM2NyM3Q6cHc=";  // qx-user:S3cr3t:pw
  ASSERT_EQ(Base64Decode(expected.substr(6)), user + ":" + password);
  const std::string plain = ServiceUrl("QX_TEST_PLAIN_URL");
  struct Case {
    const char* name;
    const char* proxy_variable;
    const char* listener;
    std::string url;
    bool asks;
  } cases[] = {
      {"open proxy, https", "QX_TEST_PROXY", "proxy", base_ + "/open?body=ok", false},
      {"open proxy, http", "QX_TEST_PROXY", "proxy", plain + "/open?body=ok&tag=" + UniqueTag("open"), false},
      {"asking proxy, https", "QX_TEST_CHALLENGE_PROXY", "challenging-proxy", base_ + "/asked?body=ok", true},
      {"asking proxy, http", "QX_TEST_CHALLENGE_PROXY", "challenging-proxy",
       plain + "/asked?body=ok&tag=" + UniqueTag("asked"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string proxy = "http://" + user + ":" + UrlEncoded(password) + "@" +
                              HostPortOf(ServiceUrl(c.proxy_variable));
    const std::size_t before = ControlJson("/__proxy_requests").size();
    Fetched got;
    {
      ScopedProxyEnv env({{"HTTPS_PROXY", proxy}, {"HTTP_PROXY", proxy}});
      got = Get(c.url);
    }
    const std::string target = c.url.starts_with("https://") ? HostPortOf(base_) : c.url;
    std::vector<nlohmann::json> seen;
    nlohmann::json all = ControlJson("/__proxy_requests");
    for (std::size_t i = before; i < all.size(); ++i) {
      if (all[i]["listener"] == c.listener && all[i]["target"] == target) seen.push_back(all[i]);
    }
    ASSERT_FALSE(seen.empty()) << all.dump();
    EXPECT_TRUE(seen.front()["proxy_authorization"].is_null()) << seen.front().dump();
    if (!c.asks) {
      ASSERT_EQ(got.err, nullptr) << base::ErrorText(got.err);
      EXPECT_EQ(got.body, "ok");
      // Other tests may use this proxy meanwhile; none sends credentials unasked.
      for (const nlohmann::json& entry : seen) EXPECT_TRUE(entry["proxy_authorization"].is_null()) << entry.dump();
      continue;
    }
#ifdef _WIN32
    if (got.err) {
      EXPECT_EQ(seen.size(), 1u);
      continue;
    }
#endif
    ASSERT_EQ(got.err, nullptr) << base::ErrorText(got.err);
    EXPECT_EQ(got.body, "ok");
#ifdef _WIN32
    // Wine's WinHTTP asks once more without them before it sends them.
    ASSERT_GE(seen.size(), 2u);
#else
    ASSERT_EQ(seen.size(), 2u);
#endif
    for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
      EXPECT_TRUE(seen[i]["proxy_authorization"].is_null()) << seen[i].dump();
    }
    EXPECT_EQ(seen.back()["proxy_authorization"], expected);
  }
}

// A 407 that the origin sends inside the tunnel, or that a redirect leads
// to, is the origin's status: the proxy's credentials stay with the proxy.
TEST_F(HttpClientTest, OriginsOwn407IsItsStatusAndGetsNoProxyCredentials) {
  const std::string proxy_url = "http://alice:S3cr3t%21@" + HostPortOf(ServiceUrl("QX_TEST_PROXY"));
  const std::string challenge = "status=407&hdr=Proxy-Authenticate:Basic";
  const std::string tag_post = UniqueTag("origin-407-post");
  const std::string tag_hop = UniqueTag("origin-407-hop");
  struct Case {
    const char* name;
    Request request;
    std::string tag;
    std::size_t requests;  // what the origin should see: one per hop, no second try
  } cases[] = {
      {"manifest POST answered 407",
       {"POST", base_ + "/manifest?" + challenge + "&tag=" + tag_post, {{"Content-Type", "application/json"}}, "{}"},
       tag_post,
       1},
      {"redirect to a 407",
       {"GET",
        base_ + "/start?tag=" + tag_hop + "&redirect=" + base_ +
            "/pkg%3Fstatus%3D407%26hdr%3DProxy-Authenticate:Basic%26tag%3D" + tag_hop,
        {},
        std::nullopt},
       tag_hop,
       2},
  };
  for (const Case& c : cases) {
    Fetched got;
    {
      ScopedProxyEnv env({{"HTTPS_PROXY", proxy_url}});
      got = Fetch(c.request);
    }
    EXPECT_EQ(got.err, nullptr) << c.name << ": " << base::ErrorText(got.err);
    EXPECT_EQ(got.status, 407) << c.name;
    nlohmann::json recorded = RecordedRequests(c.tag);
    EXPECT_EQ(recorded.size(), c.requests) << c.name << ": " << recorded.dump();
    for (const auto& entry : recorded) {
      for (const auto& [name, value] : RecordedHeaders(entry)) {
        EXPECT_NE(name, "proxy-authorization") << c.name << ": " << value;
        EXPECT_EQ(value.find("YWxpY2U6"), std::string::npos) << c.name << ": " << name;
      }
    }
  }
}

// A plain http origin's (or mirror's) own 407 gets none of the proxy's
// credentials: on a direct route it is the origin's status; through a proxy
// that does not ask itself it fails the request, whether the proxy passes the
// origin's Proxy-Authenticate on (the test service's proxy) or drops it (a
// real squid). The origin is asked once and never sees a credential, nor
// does the proxy.
TEST_F(HttpClientTest, PlainHttpOrigins407GetsNoProxyCredentials) {
  const std::string plain = ServiceUrl("QX_TEST_PLAIN_URL");
  const std::string with_credentials = "http://alice:S3cr3t%21@";
  struct Case {
    const char* name;
    EnvValues env;
    std::string proxy_listener;  // the test service's listener, or empty
  } cases[] = {
      {"direct route", {{"HTTP_PROXY", with_credentials + HostPortOf(ServiceUrl("QX_TEST_PROXY"))}, {"NO_PROXY", "*"}},
       ""},
      {"through a proxy that passes it on", {{"HTTP_PROXY", with_credentials + HostPortOf(ServiceUrl("QX_TEST_PROXY"))}},
       "proxy"},
      {"through squid", {}, ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.env.empty()) {
      const char* squid = std::getenv("QX_TEST_OPEN_PROXY");
      if (squid == nullptr || *squid == '\0') {
        std::cout << "skipped without QX_TEST_OPEN_PROXY (testing/squid.sh)\n";
        continue;
      }
      c.env = {{"HTTP_PROXY", with_credentials + HostPortOf(squid)}};
    }
    const std::string tag = UniqueTag("plain-407");
    const std::string url = plain + "/mirror/p.msi?status=407&hdr=Proxy-Authenticate:Basic&tag=" + tag;
    const std::size_t before = ControlJson("/__proxy_requests").size();
    Fetched got;
    {
      ScopedProxyEnv env(c.env);
      got = Get(url);
    }
    if (std::string(c.name) == "direct route") {
      ASSERT_EQ(got.err, nullptr) << base::ErrorText(got.err);
      EXPECT_EQ(got.status, 407);
    } else {
      ASSERT_NE(got.err, nullptr) << "got " << got.status;
      EXPECT_FALSE(base::Is(got.err, base::Canceled())) << base::ErrorText(got.err);
      EXPECT_EQ(base::ErrorText(got.err).find("S3cr3t"), std::string::npos) << base::ErrorText(got.err);
    }
    nlohmann::json recorded = RecordedRequests(tag);
    ASSERT_EQ(recorded.size(), 1u) << recorded.dump();
    for (const auto& [name, value] : RecordedHeaders(recorded[0])) {
      EXPECT_NE(name, "proxy-authorization") << value;
      EXPECT_EQ(value.find("YWxpY2U6"), std::string::npos) << name;
    }
    if (c.proxy_listener.empty()) continue;
    nlohmann::json all = ControlJson("/__proxy_requests");
    std::size_t seen = 0;
    for (std::size_t i = before; i < all.size(); ++i) {
      if (all[i]["listener"] != c.proxy_listener) continue;
      // Other tests may use this proxy meanwhile; none sends credentials unasked.
      EXPECT_TRUE(all[i]["proxy_authorization"].is_null()) << all[i].dump();
      seen += all[i]["target"] == url;
    }
    EXPECT_EQ(seen, 1u) << all.dump();
  }
}

// The proxy answers a CONNECT it cannot serve with 502 and a body of its own.
// That is the proxy's failure, never a response of the origin. (Wine's
// WinHTTP starts TLS on the proxy's answer whatever it was, so there the
// request fails in the handshake.)
TEST_F(HttpClientTest, ProxyRefusingTheTunnelIsAProxyFailure) {
  Fetched got;
  {
    ScopedProxyEnv env({{"HTTPS_PROXY", ServiceUrl("QX_TEST_PROXY")}});
    got = Get("https://localhost:1/manifest");
  }
  ASSERT_NE(got.err, nullptr) << "got " << got.status << " " << got.body;
  EXPECT_FALSE(base::Is(got.err, base::Canceled()));
#ifndef _WIN32
  auto refused = base::As<ProxyRefusedTunnelError>(got.err);
  ASSERT_NE(refused, nullptr) << base::ErrorText(got.err);
  EXPECT_EQ(refused->Status, 502);
  EXPECT_EQ(base::ErrorText(got.err), "proxy refused the tunnel: status 502");
#endif
}

// A real squid that asks for Basic credentials (testing/squid.sh). The native
// build gets through with the right ones and fails with the 407 reported
// otherwise. Wine's WinHTTP puts no credentials on a CONNECT whatever the
// documented API, so there only the clean failure and the absence of leaks
// are checked.
TEST_F(HttpClientTest, SquidWithBasicAuthentication) {
  const char* proxy_env = std::getenv("QX_TEST_AUTH_PROXY");
  if (proxy_env == nullptr || *proxy_env == '\0') GTEST_SKIP() << "QX_TEST_AUTH_PROXY is not set (testing/squid.sh)";
  const std::string proxy = proxy_env;
  const std::string user = ServiceUrl("QX_TEST_AUTH_PROXY_USER");
  const std::string password = ServiceUrl("QX_TEST_AUTH_PROXY_PASSWORD");
  const std::string host_port = HostPortOf(proxy);
  struct Case {
    const char* name;
    std::string proxy_url;
    bool right;
  } cases[] = {
      {"right credentials", "http://" + UrlEncoded(user) + ":" + UrlEncoded(password) + "@" + host_port, true},
      {"no credentials", "http://" + host_port, false},
      {"wrong password", "http://" + UrlEncoded(user) + ":" + UrlEncoded(password + "x") + "@" + host_port, false},
  };
  for (const Case& c : cases) {
    const std::string tag = UniqueTag("squid");
    Fetched got;
    {
      ScopedProxyEnv env({{"HTTPS_PROXY", c.proxy_url}});
      got = Get(base_ + "/via-squid?body=ok&tag=" + tag);
    }
    const std::string text = base::ErrorText(got.err);
    EXPECT_EQ(text.find(password), std::string::npos) << c.name << ": " << text;
    EXPECT_EQ(text.find(UrlEncoded(password)), std::string::npos) << c.name << ": " << text;
    nlohmann::json recorded = RecordedRequests(tag);
    for (const auto& entry : recorded) {
      for (const auto& [name, value] : RecordedHeaders(entry)) {
        EXPECT_NE(name, "proxy-authorization") << c.name;
        EXPECT_NE(name, "authorization") << c.name;
      }
    }
#ifdef _WIN32
    if (got.err) {
      EXPECT_FALSE(base::Is(got.err, base::Canceled())) << c.name;
      EXPECT_TRUE(recorded.empty()) << c.name << ": failed, yet the origin was reached";
    }
#else
    if (c.right) {
      ASSERT_EQ(got.err, nullptr) << c.name << ": " << text;
      EXPECT_EQ(got.body, "ok") << c.name;
      EXPECT_EQ(recorded.size(), 1u) << c.name;
    } else {
      ASSERT_NE(got.err, nullptr) << c.name << ": got through";
      EXPECT_NE(text.find("407"), std::string::npos) << c.name << ": " << text;
      EXPECT_TRUE(recorded.empty()) << c.name;
    }
#endif
  }
}

TEST_F(HttpClientTest, UnusableProxySettingFailsTheRequest) {
  ScopedProxyEnv env(EnvValues{{"HTTPS_PROXY", "socks5://127.0.0.1:1"}});
  Fetched got = Get(base_ + "/x?body=direct");
  ASSERT_NE(got.err, nullptr) << "went direct: " << got.body;
}

// Cancels `ctx` from another thread once `delay` has passed.
class DelayedCancel {
 public:
  DelayedCancel(base::ContextPtr ctx, milliseconds delay)
      : thread_([ctx, delay] {
          std::this_thread::sleep_for(delay);
          ctx->Cancel();
        }) {}
  ~DelayedCancel() { thread_.join(); }

 private:
  std::thread thread_;
};

TEST_F(HttpClientTest, CancellingWhileWaitingForHeadersEndsSend) {
  auto ctx = base::Context::WithCancel();
  DelayedCancel cancel(ctx, milliseconds(300));
  // The answer comes only after 4 s.
  SendResult sent = NewClient({})->Send(ctx, {"GET", base_ + "/slow?delay=4000&body=late", {}, {}});
  ASSERT_NE(sent.err, nullptr);
  EXPECT_EQ(sent.response, nullptr);
  EXPECT_TRUE(base::Is(sent.err, base::Canceled())) << base::ErrorText(sent.err);
}

TEST_F(HttpClientTest, SendOnACancelledContextFails) {
  auto ctx = base::Context::WithCancel();
  ctx->Cancel();
  SendResult sent = NewClient({})->Send(ctx, {"GET", base_ + "/x?body=never", {}, {}});
  EXPECT_TRUE(base::Is(sent.err, base::Canceled())) << base::ErrorText(sent.err);
}

TEST_F(HttpClientTest, CancellingMidBodyEndsRead) {
  auto ctx = base::Context::WithCancel();
  ClientOptions options;
  options.idle_timeout = milliseconds(20000);  // bounds the stalled connection's life, not the test
  SendResult sent = NewClient(options)->Send(ctx, {"GET", base_ + "/stall?size=200000&stall_after=50000", {}, {}});
  ASSERT_EQ(sent.err, nullptr) << base::ErrorText(sent.err);

  char buffer[4096];
  std::size_t total = 0;
  ReadResult read;
  while (total < 50000) {
    read = sent.response->Read(buffer, sizeof buffer);
    ASSERT_EQ(read.err, nullptr) << base::ErrorText(read.err);
    ASSERT_GT(read.bytes, 0u);
    total += read.bytes;
  }
  EXPECT_EQ(total, 50000u);
  auto started = std::chrono::steady_clock::now();
  DelayedCancel cancel(ctx, milliseconds(300));
  read = sent.response->Read(buffer, sizeof buffer);  // the server sends nothing more
  EXPECT_EQ(read.bytes, 0u);
  EXPECT_TRUE(base::Is(read.err, base::Canceled())) << base::ErrorText(read.err);
  // A read that waited for the network instead would end only at the 20 s
  // idle timeout. The bound is loose so that a busy machine does not fail it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, milliseconds(5000));
}

TEST_F(HttpClientTest, IdleTimeoutEndsAStall) {
  ClientOptions options;
  options.idle_timeout = milliseconds(700);

  Fetched headers_late = Fetch({"GET", base_ + "/slow?delay=5000&body=late", {}, {}}, options);
  ASSERT_NE(headers_late.err, nullptr) << headers_late.body;
  EXPECT_FALSE(base::Is(headers_late.err, base::Canceled()));

  Fetched body_stalls = Fetch({"GET", base_ + "/stall?size=100000&stall_after=10000", {}, {}}, options);
  ASSERT_NE(body_stalls.err, nullptr);
  EXPECT_FALSE(base::Is(body_stalls.err, base::Canceled()));
  EXPECT_EQ(body_stalls.body.size(), 10000u);
}

TEST_F(HttpClientTest, ResetConnectionIsAnError) {
  // The reset may overtake the headers, so the error may come from Send or Read.
  Fetched got = Get(base_ + "/drop?size=100000&drop_after=20000");
  ASSERT_NE(got.err, nullptr);
  EXPECT_FALSE(base::Is(got.err, base::Canceled()));
  EXPECT_LE(got.body.size(), 20000u);
}

TEST_F(HttpClientTest, ShortBodyIsPassedOnWithItsDeclaredLength) {
  // Declares 1000 bytes, sends 600 and closes. Whether the end shows as a
  // read error or as a short body is the backend's; the declared length is
  // passed on either way so the caller can tell.
  Fetched got = Get(base_ + "/short?size=600&len=1000");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.content_length, 1000);
  EXPECT_EQ(got.body, Get(base_ + "/full?size=600").body);
}

}  // namespace
}  // namespace net
