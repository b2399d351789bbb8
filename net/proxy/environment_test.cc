#include "net/proxy/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "net/proxy/challenge.h"
#include "net/url.h"

namespace net {
namespace {

using Env = std::map<std::string, std::string>;

EnvLookup FromMap(const Env& env) {
  return [env](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

// A host name of `size` bytes: labels of 50 letters and dots.
std::string LongHost(std::size_t size) {
  std::string host;
  while (host.size() < size) host += host.size() % 51 == 50 ? '.' : 'a';
  if (host.back() == '.') host.back() = 'b';
  return host;
}

TEST(ProxyTest, ChoosesProxyByRuleTable) {
  struct Case {
    const char* name;
    Env env;
    std::string url;
    std::string expected;  // "" for direct, else "host:port user password"
  } cases[] = {
      {"no variables", {}, "https://api.example.com/x", ""},
      {"https uses HTTPS_PROXY", {{"HTTPS_PROXY", "http://proxy.corp:3128"}}, "https://api.example.com/", "proxy.corp:3128  "},
      {"https ignores HTTP_PROXY", {{"HTTP_PROXY", "http://proxy.corp:3128"}}, "https://api.example.com/", ""},
      {"http uses HTTP_PROXY", {{"HTTP_PROXY", "proxy.corp:8080"}}, "http://api.example.com/", "proxy.corp:8080  "},
      {"http ignores HTTPS_PROXY", {{"HTTPS_PROXY", "proxy.corp:8080"}}, "http://api.example.com/", ""},
      {"lower case wins", {{"https_proxy", "lower:1"}, {"HTTPS_PROXY", "upper:2"}}, "https://a.example/", "lower:1  "},
      {"empty lower case falls back", {{"https_proxy", ""}, {"HTTPS_PROXY", "upper:2"}}, "https://a.example/", "upper:2  "},
      {"blank value is unset", {{"HTTPS_PROXY", "  "}}, "https://a.example/", ""},
      {"no scheme, no port", {{"HTTPS_PROXY", "Proxy.Corp"}}, "https://a.example/", "proxy.corp:80  "},
      {"path in value ignored", {{"HTTPS_PROXY", "http://proxy.corp:3128/"}}, "https://a.example/", "proxy.corp:3128  "},
      {"credentials decoded", {{"HTTPS_PROXY", "http://us%40er:p%3Ass@proxy.corp:3128"}}, "https://a.example/", "proxy.corp:3128 us@er p:ss"},
      {"non-ASCII credentials decoded as UTF-8", {{"HTTPS_PROXY", "http://J%C3%BCrgen:p%C3%A4ss@proxy.corp:3128"}}, "https://a.example/", "proxy.corp:3128 J\xC3\xBCrgen p\xC3\xA4ss"},
      {"user without password", {{"HTTPS_PROXY", "http://user@proxy.corp:3128"}}, "https://a.example/", "proxy.corp:3128 user "},
      {"password with a slash", {{"HTTPS_PROXY", "http://alice:pa/ss@proxy.corp:3128"}}, "https://a.example/", "proxy.corp:3128 alice pa/ss"},
      {"password with ? # and @", {{"HTTPS_PROXY", "http://alice:p?a#s@s@proxy.corp:3128/"}}, "https://a.example/", "proxy.corp:3128 alice p?a#s@s"},
      {"password with a slash, no scheme", {{"HTTPS_PROXY", "alice:pa/ss@proxy.corp"}}, "https://a.example/", "proxy.corp:80 alice pa/ss"},
      {"password holding ://", {{"HTTPS_PROXY", "alice:pa://ss@proxy.corp:3128"}}, "https://a.example/", "proxy.corp:3128 alice pa://ss"},
      {"IPv6 proxy", {{"HTTPS_PROXY", "http://[::1]:3128"}}, "https://a.example/", "[::1]:3128  "},
      {"loopback is proxied", {{"HTTPS_PROXY", "p:1"}}, "https://localhost:8443/", "p:1  "},
      {"127.0.0.1 is proxied", {{"HTTPS_PROXY", "p:1"}}, "https://127.0.0.1/", "p:1  "},
      {"NO_PROXY star", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "*"}}, "https://a.example/", ""},
      {"NO_PROXY exact host", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "example.com"}}, "https://example.com/", ""},
      {"NO_PROXY subdomain", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "example.com"}}, "https://api.example.com/", ""},
      {"NO_PROXY not a suffix of a label", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "example.com"}}, "https://badexample.com/", "p:1  "},
      {"NO_PROXY leading dot matches domain", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", ".example.com"}}, "https://example.com/", ""},
      {"NO_PROXY leading dot matches subdomain", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", ".example.com"}}, "https://a.b.example.com/", ""},
      {"NO_PROXY star dot", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "*.example.com"}}, "https://a.example.com/", ""},
      {"NO_PROXY list with spaces", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "other.org , example.com"}}, "https://example.com/", ""},
      {"NO_PROXY ignores case", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "EXAMPLE.com"}}, "https://Api.Example.COM/", ""},
      {"NO_PROXY port matches", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "example.com:8443"}}, "https://example.com:8443/", ""},
      {"NO_PROXY port differs", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "example.com:8443"}}, "https://example.com/", "p:1  "},
      {"NO_PROXY default port", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "example.com:443"}}, "https://example.com/", ""},
      {"NO_PROXY IPv4", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "127.0.0.1"}}, "https://127.0.0.1:9/", ""},
      {"NO_PROXY IPv4 is not a domain", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "0.0.1"}}, "https://127.0.0.1/", "p:1  "},
      {"NO_PROXY bare IPv6", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "::1"}}, "https://[::1]:9/", ""},
      {"NO_PROXY bracketed IPv6 with port", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "[::1]:9"}}, "https://[::1]:9/", ""},
      {"NO_PROXY localhost", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "localhost"}}, "https://localhost:8443/", ""},
      {"NO_PROXY trailing dot in URL", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "example.com"}}, "https://example.com./", ""},
      // A port that is not a number makes the entry invalid, never "any port".
      {"NO_PROXY port not a number", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "localhost:abc"}}, "https://localhost:8443/", "p:1  "},
      {"NO_PROXY port out of range", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "localhost:99999"}}, "https://localhost:8443/", "p:1  "},
      {"NO_PROXY empty port", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "localhost:"}}, "https://localhost/", "p:1  "},
      {"NO_PROXY IPv6 port not a number", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "[::1]:x"}}, "https://[::1]/", "p:1  "},
      {"NO_PROXY invalid entry beside a valid one", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "localhost:abc,localhost"}}, "https://localhost:8443/", ""},
      {"NO_PROXY bracketed IPv6 with another port", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "[::1]:9"}}, "https://[::1]:10/", "p:1  "},
      {"NO_PROXY trailing dot in entry", {{"HTTPS_PROXY", "p:1"}, {"NO_PROXY", "example.com."}}, "https://api.example.com/", ""},
      {"no_proxy lower case wins", {{"HTTPS_PROXY", "p:1"}, {"no_proxy", "other.org"}, {"NO_PROXY", "example.com"}}, "https://example.com/", "p:1  "},
      {"unparsable URL goes direct", {{"HTTPS_PROXY", "p:1"}}, "not a url", ""},
  };
  for (const Case& c : cases) {
    ProxyChoice choice = ChooseProxy(c.url, FromMap(c.env));
    ASSERT_EQ(choice.err, nullptr) << c.name << ": " << base::ErrorText(choice.err);
    std::string got;
    if (choice.proxy) got = choice.proxy->HostPort() + " " + choice.proxy->username + " " + choice.proxy->password;
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(ProxyTest, UnusableProxyValueNeverShowsItsCredentials) {
  for (const char* value : {"https://alice:S3cr3tPw@proxy:8443", "socks5://alice:S3cr3tPw@proxy:1080",
                            "alice:S3cr3tPw@proxy:99999", "http://alice:S3cr3tPw@proxy corp:1",
                            "http://alice:S3c/r3tPw@proxy:0", "http://alice:S3c@r3tPw@proxy:0",
                            // No host at all: "alice" would be the host and the password its port.
                            "http://alice:S3cr3tPw", "alice:S3cr3tPw", "http://alice:S3c/r3tPw", "alice:S3c#r3tPw",
                            // "alice:S3c" is no scheme, so none of this is shown.
                            "alice:S3c://r3tPw@proxy:99999", "http://alice:S3c/r3tPw@proxy corp:1"}) {
    ProxyChoice choice = ChooseProxy("https://a.example/", FromMap({{"HTTPS_PROXY", value}}));
    ASSERT_NE(choice.err, nullptr) << value;
    std::string text = base::ErrorText(choice.err);
    EXPECT_EQ(text.find("S3c"), std::string::npos) << text;
    EXPECT_EQ(text.find("r3tPw"), std::string::npos) << text;
    EXPECT_EQ(text.find("alice"), std::string::npos) << text;
    EXPECT_NE(text.find("***"), std::string::npos) << text;
  }
}

TEST(UrlTest, MaskUserInfoHidesEverythingBeforeTheLastAt) {
  struct Case {
    const char* text;
    const char* masked;
  } cases[] = {
      {"http://alice:pw@proxy:3128", "http://***@proxy:3128"},
      {"alice:pw@proxy:3128/x", "***@proxy:3128/x"},
      {"https://a:p/w@h/x", "https://***@h/x"},
      {"http://proxy:3128", "http://proxy:3128"},
      {"https://host/path", "https://host/path"},
      {"", ""},
      // By structure: "alice:pa" is no scheme, so the user information starts at the beginning.
      {"alice:pa://S3cr3t@proxy:1", "***@proxy:1"},
      // Without "@", an authority that is no host and port may be a password; so may all after it.
      {"http://alice:S3cret", "http://***"},
      {"http://alice:S3c/ret", "http://***"},
      {"alice:S3c?ret", "***"},
      {"http://[::1]:3128/x", "http://[::1]:3128/x"},
      {"http://[::1]:S3cret", "http://***"},
      {"proxy.corp:3128", "proxy.corp:3128"},
      {"http://proxy corp:1", "http://proxy corp:1"},
      {"/relative/path:with:colons", "/relative/path:with:colons"},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskUserInfo(c.text), c.masked) << c.text;
}

// After a 407: Basic credentials go out once, and only when the proxy URL
// has some and the proxy offers Basic; anything else fails the request.
TEST(ProxyTest, ProxyAuthenticationSendsBasicCredentialsOnce) {
  Proxy with_user{"p", 1, "alice", "S3cr3tPw"};
  Proxy user_only{"p", 1, "alice", ""};
  Proxy anonymous{"p", 1, "", ""};
  struct Case {
    const char* name;
    const Proxy& proxy;
    bool basic_offered;
    bool credentials_sent;
    ProxyAuthAction action;
  } cases[] = {
      {"first 407 with credentials", with_user, true, false, ProxyAuthAction::kSendBasicCredentials},
      {"user without password", user_only, true, false, ProxyAuthAction::kSendBasicCredentials},
      {"credentials refused", with_user, true, true, ProxyAuthAction::kFail},
      {"no credentials", anonymous, true, false, ProxyAuthAction::kFail},
      {"Basic not offered", with_user, false, false, ProxyAuthAction::kFail},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OnProxyAuthenticationRequired(c.proxy, c.basic_offered, c.credentials_sent), c.action) << c.name;
  }
  std::string text = base::ErrorText(ProxyAuthenticationError());
  EXPECT_NE(text.find("407"), std::string::npos) << text;
}

TEST(ProxyTest, UnusableProxyValueIsAnErrorNotADirectConnection) {
  for (const char* value : {"https://proxy.corp:3128", "socks5://proxy.corp:1080", "http://proxy.corp:99999",
                            "http://:3128", "http://proxy corp"}) {
    ProxyChoice choice = ChooseProxy("https://a.example/", FromMap({{"HTTPS_PROXY", value}}));
    EXPECT_FALSE(choice.proxy.has_value()) << value;
    ASSERT_NE(choice.err, nullptr) << value;
    EXPECT_NE(base::ErrorText(choice.err).find("HTTPS_PROXY"), std::string::npos) << base::ErrorText(choice.err);
  }
}

// A user name or password outside ASCII arrives intact from the process
// environment (on Windows it is read as UTF-16, not in the code page).
TEST(ProxyTest, NonAsciiCredentialsFromTheProcessEnvironment) {
#ifdef _WIN32
  ASSERT_EQ(_wputenv_s(L"QX_TEST_PROXY_VALUE", L"http://J\u00fcrgen:p\u00e4\u20acss@proxy.corp:3128"), 0);
#else
  ASSERT_EQ(setenv("QX_TEST_PROXY_VALUE", "http://J\xC3\xBCrgen:p\xC3\xA4\xE2\x82\xACss@proxy.corp:3128", 1), 0);
#endif
  EnvLookup process = ProcessEnvironment();
  EnvLookup env = [&process](const std::string& name) -> std::optional<std::string> {
    return name == "HTTPS_PROXY" ? process("QX_TEST_PROXY_VALUE") : std::nullopt;
  };
  ProxyChoice choice = ChooseProxy("https://a.example/", env);
  ASSERT_EQ(choice.err, nullptr) << base::ErrorText(choice.err);
  ASSERT_TRUE(choice.proxy.has_value());
  EXPECT_EQ(choice.proxy->username, "J\xC3\xBCrgen");
  EXPECT_EQ(choice.proxy->password, "p\xC3\xA4\xE2\x82\xACss");
  EXPECT_FALSE(process("QX_TEST_NOT_SET_ANYWHERE").has_value());
}

TEST(UrlTest, ParsesTheRoutingParts) {
  struct Case {
    std::string text;
    std::string expected;  // "scheme host port target" or "" when refused
  } cases[] = {
      {"https://Example.COM/a/b?q=1#frag", "https example.com 443 /a/b?q=1"},
      {"http://example.com", "http example.com 80 /"},
      {"HTTP://example.com:8080?x", "http example.com 8080 /?x"},
      {"https://user:pw@example.com:1/", "https example.com 1 /"},
      {"https://[::1]:8443/p", "https ::1 8443 /p"},
      {"ftp://example.com/", ""},
      {"example.com/x", ""},
      {"https:///nohost", ""},
      {"https://example.com:0/", ""},
      {"https://example.com:/", "https example.com 443 /"},
      {"http://example.com:?q", "http example.com 80 /?q"},
      {"https://[::1]:/p", "https ::1 443 /p"},
      {"https://example.com:00/", ""},
      {"https://example.com:65536/", ""},
      {"https://exa mple.com/", ""},
      {"https://[::1/", ""},
      {"https://127.0.0.1:8443/p", "https 127.0.0.1 8443 /p"},
      {"https://Host_1-a~b.Example./", "https host_1-a~b.example. 443 /"},
      {"https://[1:2:3:4:5:6:7:8]/", "https 1:2:3:4:5:6:7:8 443 /"},
      {"https://[::]/", "https :: 443 /"},
      {"https://[FE80::1:2]:8/", "https fe80::1:2 8 /"},
      {"https://[::ffff:192.0.2.1]/", "https ::ffff:192.0.2.1 443 /"},
      {"https://[1:2:3:4:5:6:192.0.2.1]/", "https 1:2:3:4:5:6:192.0.2.1 443 /"},
      // Only registered names, IPv4 and bracketed IPv6 literals are hosts.
      {"https://a]:b:80/", ""},
      {"https://a:b:80/", ""},
      {"https://[a]:b]:80/", ""},
      {"https://::1/", ""},
      {"https://[::1]x/", ""},
      {"https://[a]/", ""},
      {"https://[]/", ""},
      {"https://[1::2::3]/", ""},
      {"https://[:1]/", ""},
      {"https://[1:]/", ""},
      {"https://[1:2:3:4:5:6:7:8:9]/", ""},
      {"https://[1:2:3:4:5:6:7]/", ""},
      {"https://[12345::]/", ""},
      {"https://[::1.2.3]/", ""},
      {"https://[::256.0.0.1]/", ""},
      {"https://[fe80::1%25eth0]/", ""},
      {"https://ex%61mple.com/", ""},
      {"https://b\xC3\xBC" "cher.example/", ""},
      {"https://a\\b/", ""},
      // Browsers read "\\" as "/": to them this is host "host", to a reader
      // of the last "@" it is "evil".
      {"https://host\\@evil/x", ""},
      {"https://evil/a\\b", ""},
      {"https://h\\.evil/", ""},
      // Numbers that browsers read as IPv4 addresses of their own.
      {"https://127.1/", ""},
      {"https://0x7f.0.0.1/", ""},
      {"https://010.0.0.1/", ""},
      {"https://1.2.3.256/", ""},
      {"https://2130706433/", ""},
      {"https://a.b.0x1/", ""},
      {"https://1.2.3.4.5/", ""},
      {"https://a.1b/", "https a.1b 443 /"},
      {"https://0.0.0.0/", "https 0.0.0.0 443 /"},
      // DNS limits: 253 bytes (a trailing dot not counted), 63 per label.
      {"https://" + std::string(63, 'a') + ".example/", "https " + std::string(63, 'a') + ".example 443 /"},
      {"https://" + std::string(64, 'a') + ".example/", ""},
      {"https://" + LongHost(253) + "/", "https " + LongHost(253) + " 443 /"},
      {"https://" + LongHost(253) + "./", "https " + LongHost(253) + ". 443 /"},
      {"https://" + LongHost(254) + "/", ""},
      {"https://a\"b/", ""},
      {"https://a<b>/", ""},
  };
  for (const Case& c : cases) {
    std::optional<Url> url = ParseUrl(c.text);
    std::string got = url ? url->scheme + " " + url->host + " " + std::to_string(url->port) + " " + url->target : "";
    EXPECT_EQ(got, c.expected) << c.text;
    // What Spec() writes reads back as the same URL.
    if (url) {
      std::optional<Url> again = ParseUrl(url->Spec());
      ASSERT_TRUE(again.has_value()) << url->Spec();
      EXPECT_EQ(again->scheme + " " + again->host + " " + std::to_string(again->port) + " " + again->target, got);
    }
  }
  EXPECT_EQ(PercentDecode("a%20b%zz%4"), "a b%zz%4");
}

// Refusals a reader may not see at a glance say why.
TEST(UrlTest, RefusalsExplainThemselves) {
  struct Case {
    std::string url;
    std::string error;
  } cases[] = {
      {"https://" + LongHost(254) + "/", "host name longer than 253 bytes"},
      {"https://" + std::string(64, 'a') + ".example/", "host name label longer than 63 bytes"},
      {"https://host\\@evil/x", "a backslash, which browsers read as \"/\""},
      {"https://127.1/", "numeric host that is no plain IPv4 address"},
      {"https://exa mple/", ""},
      {"https://ok.example/", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UrlProblem(c.url), c.error) << c.url;
    if (c.error.empty()) continue;
    EXPECT_EQ(base::ErrorText(InvalidUrlError(c.url)), "invalid URL \"" + MaskUserInfo(c.url) + "\": " + c.error);
  }
}

TEST(ProxyTest, NotesNoProxyEntriesItIgnores) {
  EXPECT_EQ(UnusableNoProxyEntries(FromMap({{"NO_PROXY", "a.example, localhost:abc ,*, [::1]:x, b:80"}})),
            (std::vector<std::string>{"NO_PROXY entry \"localhost:abc\" ignored: its port is not a number",
                                      "NO_PROXY entry \"[::1]:x\" ignored: its port is not a number"}));
  EXPECT_TRUE(UnusableNoProxyEntries(FromMap({{"NO_PROXY", "localhost:8443,.example"}})).empty());
}

}  // namespace
}  // namespace net
