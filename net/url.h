// The few parts of an absolute http(s) URL that the client needs to route a
// request: scheme, host, port and the request target.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace net {

struct Url {
  std::string scheme;    // lower case: "http" or "https"
  std::string userinfo;  // "user:password" before "@", still percent-encoded
  std::string host;      // lower case; an IPv6 address without its brackets
  int port = 0;          // the explicit port, or the scheme's default
  std::string target;    // path and query, at least "/"; the fragment is dropped

  // "host:port", with brackets around an IPv6 address.
  std::string HostPort() const;
};

// Parses an absolute URL whose scheme is http or https (or, with
// `allow_missing_scheme`, a bare "host[:port]" taken as http). Returns nothing
// for anything else: other schemes, an empty host, a bad port, spaces.
std::optional<Url> ParseUrl(std::string_view text, bool allow_missing_scheme = false);

// Decodes %XX escapes; a malformed escape is kept as it is.
std::string PercentDecode(std::string_view text);

}  // namespace net
