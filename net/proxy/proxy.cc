/*
 * Reads a proxy address through the URL parser and writes it back as host and port. Only http
 * proxies pass, and only environment values keep credentials.
 */
#include "net/proxy/proxy.h"

#include "net/url.h"

namespace net {

std::string Proxy::HostPort() const {
  // Only an IPv6 host holds a colon: "::1" with port 80 gives "[::1]:80".
  std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return out + ":" + std::to_string(port);
}

std::optional<Proxy> ParseProxy(std::string_view text, ProxyText kind) {
  std::optional<Url> url =
      kind == ProxyText::kEnvironmentValue ? ParseProxyUrl(text) : ParseUrl(text, /*allow_missing_scheme=*/true);
  if (!url || url->scheme != "http") return std::nullopt;
  Proxy proxy;
  proxy.host = url->host;
  proxy.port = url->port;
  if (kind == ProxyText::kEnvironmentValue && !url->userinfo.empty()) {
    std::size_t colon = url->userinfo.find(':');
    proxy.username = PercentDecode(url->userinfo.substr(0, colon));
    if (colon != std::string::npos) proxy.password = PercentDecode(url->userinfo.substr(colon + 1));
  }
  return proxy;
}

}  // namespace net
