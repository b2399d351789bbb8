#include "net/proxy/challenge.h"

namespace net {

ProxyAuthAction OnProxyAuthenticationRequired(const Proxy& proxy, bool basic_offered, bool credentials_sent) {
  bool has_credentials = !proxy.username.empty() || !proxy.password.empty();
  if (has_credentials && basic_offered && !credentials_sent) return ProxyAuthAction::kSendBasicCredentials;
  return ProxyAuthAction::kFail;
}

base::Error ProxyAuthenticationError() {
  return base::NewError("proxy authentication failed: the proxy answered 407 (Proxy Authentication Required)");
}

base::Error OriginProxyChallengeError() {
  return base::NewError(
      "the server answered 407 (Proxy Authentication Required) through a proxy that does not ask for credentials; "
      "none were sent");
}

ChallengeAnswer AnswerChallenge(const RoutePlan& plan, const Proxy& proxy, const Challenge& challenge) {
  if (challenge.status != 407) return ChallengeAnswer::kNone;
  if (plan.source == RouteSource::kEnvironment) {
    return OnProxyAuthenticationRequired(proxy, challenge.basic_offered, challenge.credentials_sent) ==
                   ProxyAuthAction::kSendBasicCredentials
               ? ChallengeAnswer::kBasicFromProxyUrl
               : ChallengeAnswer::kFail;
  }
  if (challenge.negotiate_or_ntlm_offered && !challenge.credentials_sent) return ChallengeAnswer::kLoggedOnUser;
  return ChallengeAnswer::kFail;
}

}  // namespace net
