// What the client does when the proxy answers 407 (Proxy Authentication
// Required). Decided here for both HTTP backends; the route walk
// (net/routing_client.h) asks it and the backend only carries the answer out.
#pragma once

#include "base/error.h"
#include "net/proxy/proxy.h"
#include "net/proxy/route_plan.h"

namespace net {

// The proxy URL's credentials go with the Basic scheme, once, when there are
// any and the proxy offers Basic; otherwise the request fails with
// ProxyAuthenticationError(). A second 407 means the credentials were
// refused.
enum class ProxyAuthAction { kSendBasicCredentials, kFail };
ProxyAuthAction OnProxyAuthenticationRequired(const Proxy& proxy, bool basic_offered, bool credentials_sent);

// The failure of a request that the proxy refused with 407. It names neither
// the user nor the password.
base::Error ProxyAuthenticationError();

// The failure of a plain http request answered 407 from beyond its proxy
// (the proxy itself does not ask): the proxy's credentials are not sent.
base::Error OriginProxyChallengeError();

// What the client does when an answer asks for authentication.
enum class ChallengeAnswer {
  kNone,                // not a proxy's challenge: the answer is the response
  kBasicFromProxyUrl,   // the environment proxy's own user and password, Basic
  kLoggedOnUser,        // Negotiate or NTLM with the logged-on user's credentials
  kFail,                // ProxyAuthenticationError()
};
struct Challenge {
  int status = 0;
  bool basic_offered = false;
  bool negotiate_or_ntlm_offered = false;
  bool credentials_sent = false;  // an earlier answer to this request already did
};
// Only a 407 from the proxy ever gets credentials, and the logged-on user's
// only for a proxy that the system or the administrator configured (never one
// from the environment, never an origin's 401).
ChallengeAnswer AnswerChallenge(const RoutePlan& plan, const Proxy& proxy, const Challenge& challenge);

}  // namespace net
