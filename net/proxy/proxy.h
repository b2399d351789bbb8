// A proxy server as the route decision names it, and the one reading of a
// proxy's address shared by the environment, the settings, the policies and
// the auto-config scripts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace net {

struct Proxy {
  std::string host;  // lower case; IPv6 without brackets
  int port = 0;      // 80 when the value names none
  std::string username;
  std::string password;

  // "host:port", with brackets around an IPv6 address.
  std::string HostPort() const;
};

// How the address of a proxy is written where it comes from.
enum class ProxyText {
  // "host[:port]" or "http://host[:port]" in settings, policies and scripts:
  // they name servers, never passwords.
  kServer,
  // An environment variable's value: "user:password@" is read up to the last
  // "@" (ParseProxyUrl) and kept, percent-decoded.
  kEnvironmentValue,
};

// The http proxy that `text` names (port 80 when it names none); nothing
// for anything else, other schemes included.
std::optional<Proxy> ParseProxy(std::string_view text, ProxyText kind);

}  // namespace net
