/*
 * One function-local static holds the policy; it starts empty, and a getter's reference sees
 * whatever is set later.
 */
#include "net/proxy/policy.h"

#include <utility>

namespace net {
namespace {

std::optional<ProxyPolicy>& PolicyInForce() {
  static std::optional<ProxyPolicy> policy;
  return policy;
}

}  // namespace

void SetProxyPolicy(std::optional<ProxyPolicy> policy) { PolicyInForce() = std::move(policy); }

const std::optional<ProxyPolicy>& CurrentProxyPolicy() { return PolicyInForce(); }

}  // namespace net
