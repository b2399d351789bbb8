/*
 * Pins down who is taken to have answered a proxied request, and when a refused tunnel counts as
 * permanent. A table of facts goes through the classifier, then errors built from three statuses
 * are checked.
 */
#include "net/proxy/proxied_answer.h"

#include <gtest/gtest.h>

namespace net {
namespace {

TEST(ProxiedAnswerTest, OnlyAnAnswerOverTheOriginsTlsIsTheOrigins) {
  using S = ProxiedAnswerSource;
  // The same status appears with and without TLS on purpose: 407 is the origin's over TLS and a
  // challenge before it.
  struct Case {
    const char* name;
    ProxiedAnswerFacts facts;
    S source;
  } cases[] = {
      {"https 200 over TLS", {true, true, 200}, S::kOrigin},
      {"https 407 over TLS: the origin's own status", {true, true, 407}, S::kOrigin},
      {"https 302 over TLS", {true, true, 302}, S::kOrigin},
      {"https 407 before TLS: the proxy's challenge", {true, false, 407}, S::kProxyChallenge},
      {"https 200 before TLS: the proxy's own body", {true, false, 200}, S::kProxyRefusal},
      {"https 302 before TLS: the proxy's own redirect", {true, false, 302}, S::kProxyRefusal},
      {"https 403 before TLS", {true, false, 403}, S::kProxyRefusal},
      {"https 502 before TLS", {true, false, 502}, S::kProxyRefusal},
      {"http 407", {false, false, 407}, S::kProxyChallenge},
      {"http 200", {false, false, 200}, S::kOrigin},
      {"http 404", {false, false, 404}, S::kOrigin},
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifyProxiedAnswer(c.facts), c.source) << c.name;
}

TEST(ProxiedAnswerTest, RefusedTunnelNamesTheStatusAndIsPermanentOnlyFor4xx) {
  base::Error err = NewProxyRefusedTunnelError(403);
  EXPECT_EQ(base::ErrorText(err), "proxy refused the tunnel: status 403");
  // Wrapping first checks that the refusal is still found beneath an outer error.
  auto refused = base::As<ProxyRefusedTunnelError>(base::Wrapf("download failed", err));
  ASSERT_NE(refused, nullptr);
  EXPECT_TRUE(refused->Permanent());
  EXPECT_FALSE(base::As<ProxyRefusedTunnelError>(NewProxyRefusedTunnelError(502))->Permanent());
  // 200 lies outside 400 to 499, so even this refusal is not permanent.
  EXPECT_FALSE(base::As<ProxyRefusedTunnelError>(NewProxyRefusedTunnelError(200))->Permanent());
}

}  // namespace
}  // namespace net
