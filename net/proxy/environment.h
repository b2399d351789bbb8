// Which proxy a request goes through, decided once per request URL from the
// environment, the same way on every platform (the backends get the answer
// handed to them and do no lookup of their own).
//
// Rules:
// - https URLs use HTTPS_PROXY, http URLs use HTTP_PROXY. For each name the
//   lower-case variable wins over the upper-case one when both are non-empty;
//   an empty value counts as unset.
// - A value without a scheme means http://. Only http:// proxies are
//   supported; any other value makes the request fail rather than silently
//   bypass the proxy. "user:password@" in the value is sent as proxy
//   credentials (percent-decoded); it runs to the last "@", so a password
//   may hold a raw "/", "?" or "@". Errors never show it.
// - NO_PROXY (or no_proxy) is a comma-separated list; "*" sends everything
//   direct. An entry matches a host equal to it or any subdomain of it, with
//   or without a leading "." (or "*."); IP addresses match literally. An
//   entry with ":port" matches only that port; an entry whose port is not a
//   number from 1 to 65535 is ignored (and noted in the route's log line).
//   A trailing dot on either side is ignored. Case does not matter.
// - Loopback gets no special treatment: "localhost" or 127.0.0.1 go through a
//   configured proxy unless NO_PROXY lists them. That keeps the rule table
//   simple and lets tests route local traffic through a local proxy.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "net/proxy/proxy.h"

namespace net {

struct ProxyChoice {
  std::optional<Proxy> proxy;  // empty: connect directly
  base::Error err;             // the proxy variable holds an unusable value
};

// Returns the value of an environment variable, or nothing when unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process environment (on Windows read as UTF-16, passed on as UTF-8);
// defined in environment_posix.cc and environment_win.cc.
EnvLookup ProcessEnvironment();

// The proxy for `url` (an absolute http or https URL) under `env`.
ProxyChoice ChooseProxy(std::string_view url, const EnvLookup& env);

// Log notes for the NO_PROXY entries of `env` that are ignored.
std::vector<std::string> UnusableNoProxyEntries(const EnvLookup& env);

}  // namespace net
