// The administrator's proxy choice, when a policy sets one. It stands over
// the environment's proxy variables and the user's own proxy settings. Set
// once at start-up, before any request is sent and before any other thread
// exists; only read afterwards.
#pragma once

#include <optional>
#include <string>

namespace net {

struct ProxyPolicy {
  enum class Mode {
    kDirect,        // every request goes direct
    kSystem,        // the user's own system proxy settings, never the environment
    kFixedServers,  // `server`, with `bypass_list`
    kPacScript,     // the auto-config script at `pac_url`
  };
  // Where it is set, for the log: all its values come from one scope.
  enum class Scope { kMachine, kUser };
  Mode mode = Mode::kSystem;
  Scope scope = Scope::kMachine;
  std::string server;       // "host:port", or "https=host:port;http=host:port"
  std::string pac_url;      // http(s) URL of the auto-config script
  std::string bypass_list;  // ";"-separated: host names, "*" wildcards, "<local>"
};

// The policy in force; empty when no policy sets the proxy.
void SetProxyPolicy(std::optional<ProxyPolicy> policy);
const std::optional<ProxyPolicy>& CurrentProxyPolicy();

}  // namespace net
