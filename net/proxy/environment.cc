#include "net/proxy/environment.h"

#include <cctype>
#include <cstdlib>
#include <vector>

#include "base/strings.h"
#include "net/url.h"

namespace net {
namespace {

// The lower-case variable when it is non-empty, else the upper-case one.
std::string Lookup(const EnvLookup& env, const std::string& upper_name) {
  for (const std::string& name : {base::AsciiLower(upper_name), upper_name}) {
    std::optional<std::string> value = env(name);
    if (value && !base::TrimAsciiSpace(*value).empty()) return std::string(base::TrimAsciiSpace(*value));
  }
  return "";
}

struct NoProxyEntry {
  std::string host;  // without leading "." or "*.", brackets or port
  int port = 0;      // 0: any port
};

// Nothing for an entry whose port is not a number from 1 to 65535: it is
// ignored rather than read as "any port".
std::optional<NoProxyEntry> ParseNoProxyEntry(std::string_view entry) {
  NoProxyEntry parsed;
  std::string_view host = entry;
  std::optional<std::string_view> port;
  if (host.starts_with('[')) {
    std::size_t close = host.find(']');
    if (close != std::string_view::npos) {
      std::string_view after = host.substr(close + 1);
      if (!after.empty() && !after.starts_with(':')) return std::nullopt;
      if (!after.empty()) port = after.substr(1);
      host = host.substr(1, close - 1);
    }
  } else if (std::size_t colon = host.rfind(':');
             colon != std::string_view::npos && host.find(':') == colon) {
    // One colon: host:port. More than one: a bare IPv6 address.
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.starts_with("*.")) host.remove_prefix(2);
  while (host.starts_with('.')) host.remove_prefix(1);
  if (host.ends_with('.')) host.remove_suffix(1);
  parsed.host = base::AsciiLower(host);
  if (port) {
    std::optional<int> number = ParsePort(*port);
    if (!number) return std::nullopt;
    parsed.port = *number;
  }
  return parsed;
}

// The entries of a NO_PROXY value, "*" and blanks included, trimmed.
std::vector<std::string_view> NoProxyEntries(std::string_view no_proxy) {
  std::vector<std::string_view> entries;
  while (!no_proxy.empty()) {
    std::size_t comma = no_proxy.find(',');
    std::string_view entry = base::TrimAsciiSpace(no_proxy.substr(0, comma));
    no_proxy = comma == std::string_view::npos ? "" : no_proxy.substr(comma + 1);
    if (!entry.empty()) entries.push_back(entry);
  }
  return entries;
}

// IP addresses match only literally, never as a "domain suffix".
bool IsIpLiteral(std::string_view host) {
  if (host.find(':') != std::string_view::npos) return true;
  for (char c : host) {
    if (c != '.' && (c < '0' || c > '9')) return false;
  }
  return true;
}

bool EntryMatches(const NoProxyEntry& entry, const Url& url) {
  if (entry.host.empty()) return false;
  if (entry.port != 0 && entry.port != url.port) return false;
  std::string_view host = url.host;
  if (host.ends_with('.')) host.remove_suffix(1);
  if (host == entry.host) return true;
  if (IsIpLiteral(host)) return false;
  return host.size() > entry.host.size() && host.ends_with(entry.host) &&
         host[host.size() - entry.host.size() - 1] == '.';
}

bool BypassesProxy(const std::string& no_proxy, const Url& url) {
  for (std::string_view text : NoProxyEntries(no_proxy)) {
    if (text == "*") return true;
    std::optional<NoProxyEntry> entry = ParseNoProxyEntry(text);
    if (entry && EntryMatches(*entry, url)) return true;
  }
  return false;
}

ProxyChoice ParseProxyValue(const std::string& name, const std::string& value) {
  std::optional<Proxy> proxy = ParseProxy(value, ProxyText::kEnvironmentValue);
  if (!proxy) {
    // The value may carry a password: never show it.
    return {std::nullopt, base::NewError("invalid proxy address in " + name + ": \"" + MaskUserInfo(value) +
                                         "\" (only http:// proxies are supported)")};
  }
  return {std::move(proxy), nullptr};
}

}  // namespace

ProxyChoice ChooseProxy(std::string_view url_text, const EnvLookup& env) {
  std::optional<Url> url = ParseUrl(url_text);
  if (!url) return {};
  const std::string name = url->scheme == "https" ? "HTTPS_PROXY" : "HTTP_PROXY";
  std::string value = Lookup(env, name);
  if (value.empty()) return {};
  if (BypassesProxy(Lookup(env, "NO_PROXY"), *url)) return {};
  return ParseProxyValue(name, value);
}

std::vector<std::string> UnusableNoProxyEntries(const EnvLookup& env) {
  std::vector<std::string> notes;
  const std::string no_proxy = Lookup(env, "NO_PROXY");
  for (std::string_view text : NoProxyEntries(no_proxy)) {
    if (text != "*" && !ParseNoProxyEntry(text)) {
      notes.push_back("NO_PROXY entry \"" + std::string(text) + "\" ignored: its port is not a number");
    }
  }
  return notes;
}

}  // namespace net
