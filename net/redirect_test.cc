/*
 * Checks the redirect rules through the two public functions, ResolveReference and
 * NextRequestAfterRedirect, with tables of locations and expected results. One table covers
 * resolving alone, one what a followed hop keeps of the request, and one the refusals with the
 * start of their texts. Post builds the request that the last two start from.
 */
#include "net/redirect.h"

#include <gtest/gtest.h>

namespace net {
namespace {

TEST(RedirectTest, ResolvesLocationsAgainstTheCurrentUrl) {
  // The base has a port, a directory and a query of its own, so each result shows which of them a
  // reference inherits.
  std::optional<Url> base = ParseUrl("https://api.example:8443/a/b/c?q=1");
  ASSERT_TRUE(base.has_value());
  // Surplus ".." segments stop at the root: "/a/b/../../../../t" becomes "/t". The absolute rows
  // show that a default or empty port is dropped, that scheme and host come out in lower case, and
  // that user information disappears.
  struct Case {
    const char* location;
    const char* resolved;  // "" when refused
  } cases[] = {
      {"/t", "https://api.example:8443/t"},
      {"t", "https://api.example:8443/a/b/t"},
      {"../t?x=1", "https://api.example:8443/a/t?x=1"},
      {"../../../../t", "https://api.example:8443/t"},
      {"./t/./u/../v", "https://api.example:8443/a/b/t/v"},
      {"?z=2", "https://api.example:8443/a/b/c?z=2"},
      {"#frag", "https://api.example:8443/a/b/c?q=1"},
      {"//cdn.example/p", "https://cdn.example/p"},
      {"https://cdn.example:443/p#f", "https://cdn.example/p"},
      {"HTTP://Cdn.Example:/p/../q", "http://cdn.example/q"},
      {"https://user:pw@cdn.example/p", "https://cdn.example/p"},
      {"  /padded  ", "https://api.example:8443/padded"},
      {"ftp://cdn.example/p", ""},
      {"https://cdn.example:0/p", ""},
      {"https://cdn example/p", ""},
      {"javascript:alert(1)", ""},
  };
  for (const Case& c : cases) {
    // A refusal becomes "", which no resolved URL can equal, since each has at least a scheme.
    EXPECT_EQ(ResolveReference(*base, c.location).value_or(""), c.resolved) << c.location;
  }
}

// The lower-case "authorization" is deliberate input for the header removal, which has to ignore
// case. Content-Type must stay first, because the HEAD case below erases the first header.
Request Post(const std::string& url) {
  Request request{"POST", url, {}, std::string("{\"a\":1}")};
  request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"},
                     {"authorization", "Bearer t"}, {"Proxy-Authorization", "Basic x"}};
  return request;
}

// Compares names exactly, so a test must ask for "authorization" in the spelling that Post uses.
bool HasHeader(const Request& request, const std::string& name) {
  for (const auto& header : request.headers) {
    if (header.first == name) return true;
  }
  return false;
}

TEST(RedirectTest, MethodBodyAndCredentialsFollowTheStatusAndTheOrigin) {
  struct Case {
    const char* method;
    int status;
    const char* location;
    const char* method_after;
    // Also the expectation for Content-Type, which has to go or stay together with the body.
    bool body_kept;
    bool credentials_kept;
  } cases[] = {
      {"POST", 301, "/t", "GET", false, true},
      {"POST", 302, "/t", "GET", false, true},
      {"POST", 303, "/t", "GET", false, true},
      {"POST", 307, "/t", "POST", true, true},
      {"POST", 308, "/t", "POST", true, true},
      {"PUT", 302, "/t", "PUT", true, true},
      {"PUT", 303, "/t", "GET", false, true},
      {"HEAD", 303, "/t", "HEAD", false, true},
      {"POST", 307, "https://other.example/t", "POST", true, false},
      {"POST", 307, "https://api.example:444/t", "POST", true, false},
      {"POST", 307, "https://API.example:443/t", "POST", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.status) + " " + c.location);
    Request request = Post("https://api.example/s");
    request.method = c.method;
    if (request.method == "HEAD") {
      request.body.reset();
      // HEAD stays HEAD after a 303, so NextRequestAfterRedirect strips nothing from it; with
      // Content-Type left in, the check against body_kept would fail.
      request.headers.erase(request.headers.begin());  // no body, so no Content-Type
    }
    RedirectStep step = NextRequestAfterRedirect(request, c.status, c.location);
    // Ends the whole test at the first refusal, as the next request is valid only when err is
    // null.
    ASSERT_EQ(step.err, nullptr) << base::ErrorText(step.err);
    EXPECT_EQ(step.next.method, c.method_after);
    EXPECT_EQ(step.next.body.has_value(), c.body_kept);
    EXPECT_EQ(HasHeader(step.next, "Content-Type"), c.body_kept);
    EXPECT_TRUE(HasHeader(step.next, "Accept"));
    EXPECT_EQ(HasHeader(step.next, "authorization"), c.credentials_kept);
    EXPECT_EQ(HasHeader(step.next, "Proxy-Authorization"), c.credentials_kept);
  }
}

// All refusals start from an https request with status 302, so an http location fails as a
// downgrade even on the same host, while the other rows fail because the location does not
// resolve.
TEST(RedirectTest, RefusesDowngradesAndUnusableLocations) {
  struct Case {
    const char* location;
    const char* refusal;  // how the error text starts
  } cases[] = {
      {"http://api.example/t", "redirect refused: from https to plain http"},
      {"http://other.example/t", "redirect refused: from https to plain http"},
      {"//[::1", "redirect refused: invalid location"},
      {"ftp://h/x", "redirect refused: invalid location"},
      // Hosts that are neither names nor addresses: written back into a URL
      // they would read as another host, or not at all.
      {"https://a]:b:80/", "redirect refused: invalid location"},
      {"https://a:b:80/", "redirect refused: invalid location"},
      {"//a]:b:80/t", "redirect refused: invalid location"},
      {"https://[::1]]:80/", "redirect refused: invalid location"},
      // Read differently by browsers, and said why.
      {"https://api.example\\@evil.example/x",
       "redirect refused: invalid location \"https://***@evil.example/x\": a backslash, which browsers read as \"/\""},
      {"/a\\b", "redirect refused: invalid location \"/a\\b\": a backslash, which browsers read as \"/\""},
      {"//127.1/x", "redirect refused: invalid location \"//127.1/x\": numeric host that is no plain IPv4 address"},
  };
  for (const Case& c : cases) {
    RedirectStep step = NextRequestAfterRedirect(Post("https://api.example/s"), 302, c.location);
    ASSERT_NE(step.err, nullptr) << c.location;
    // rfind with position 0 can match only at the very start, which makes this a prefix test; the
    // text may go on after the expected part.
    EXPECT_EQ(base::ErrorText(step.err).rfind(c.refusal, 0), 0u) << base::ErrorText(step.err);
  }
  // Plain http may move up to https.
  RedirectStep up = NextRequestAfterRedirect(Post("http://api.example/s"), 307, "https://api.example/t");
  ASSERT_EQ(up.err, nullptr);
  EXPECT_EQ(up.next.url, "https://api.example/t");
  // A password in a refused location is not shown.
  RedirectStep secret = NextRequestAfterRedirect(Post("https://api.example/s"), 302, "gopher://u:S3cr3t@h/");
  // The refusal quotes the location, so the user information has to be masked before it enters the
  // text.
  EXPECT_EQ(base::ErrorText(secret.err).find("S3cr3t"), std::string::npos) << base::ErrorText(secret.err);
}

}  // namespace
}  // namespace net
