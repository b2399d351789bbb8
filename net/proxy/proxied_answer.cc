#include "net/proxy/proxied_answer.h"

#include <memory>
#include <string>

namespace net {

ProxiedAnswerSource ClassifyProxiedAnswer(const ProxiedAnswerFacts& facts) {
  if (facts.https && facts.over_origin_tls) return ProxiedAnswerSource::kOrigin;
  if (facts.status == 407) return ProxiedAnswerSource::kProxyChallenge;
  // A plain http answer comes from the proxy's hop whoever wrote it; that is
  // what plain http means. An https answer without TLS does not.
  return facts.https ? ProxiedAnswerSource::kProxyRefusal : ProxiedAnswerSource::kOrigin;
}

std::string ProxyRefusedTunnelError::Message() const {
  return "proxy refused the tunnel: status " + std::to_string(Status);
}

base::Error NewProxyRefusedTunnelError(int status) { return std::make_shared<ProxyRefusedTunnelError>(status); }

}  // namespace net
