// Who answered a request that went through a proxy. A proxy sits between
// the client and the origin: for plain http it relays (and may answer in
// the origin's place); for https it is asked to open a tunnel (CONNECT) and
// then carries TLS it cannot read or forge. What arrived before TLS with the
// origin was set up is the proxy's word, never the origin's, however the
// HTTP stack hands it back; and what arrived over that TLS session is the
// origin's, even a 407, which then names no proxy at all.
#pragma once

#include "base/error.h"

namespace net {

struct ProxiedAnswerFacts {
  bool https = false;
  // A TLS session with the origin was set up for this answer (its server
  // certificate is known). Ignored for plain http.
  bool over_origin_tls = false;
  int status = 0;
};

enum class ProxiedAnswerSource {
  kOrigin,          // the response the caller gets, whatever its status
  kProxyChallenge,  // the proxy asks for its credentials (407)
  kProxyRefusal,    // the proxy did not open the tunnel: not the origin's answer
};

ProxiedAnswerSource ClassifyProxiedAnswer(const ProxiedAnswerFacts& facts);

// The failure of an https request whose tunnel the proxy did not open. A
// 4xx refusal is the proxy's policy, which another attempt will not change.
class ProxyRefusedTunnelError final : public base::ErrorNode {
 public:
  explicit ProxyRefusedTunnelError(int status) : Status(status) {}
  // "proxy refused the tunnel: status N"
  std::string Message() const override;
  bool Permanent() const { return Status >= 400 && Status < 500; }

  const int Status;
};

base::Error NewProxyRefusedTunnelError(int status);

}  // namespace net
