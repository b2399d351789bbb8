#include "net/url.h"

#include <algorithm>
#include <cctype>

#include "base/strings.h"

namespace net {
namespace {

// Blanks and controls, which browsers strip or refuse, and "\\", which they
// read as "/" (so "https://host\\@evil/" is "host" to them, "evil" to a
// reader of the last "@").
bool HasForbiddenCharacter(std::string_view text) {
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || c == '\\') return true;
  }
  return false;
}

int DefaultPort(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// A registered name or an IPv4 address: letters, digits, "-", ".", "_" and
// "~" only. Anything else ("]", ":", "%", "@", non-ASCII) could make the
// host read differently once it is written back into a URL.
bool IsRegisteredName(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_' && c != '~') return false;
  }
  return true;
}

// "a.b.c.d" with each part a decimal number from 0 to 255 (with
// `canonical`, written without leading zeros).
bool IsDottedQuad(std::string_view text, bool canonical = false) {
  int parts = 0;
  while (true) {
    std::size_t dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    if (part.empty() || part.size() > 3) return false;
    if (canonical && part.size() > 1 && part[0] == '0') return false;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts == 4;
}

// An IPv6 address as written between brackets (RFC 4291, 2.2): eight groups
// of one to four hex digits, at most one "::" standing for one or more zero
// groups, and an IPv4 address in place of the last two groups. No zone.
bool IsIpv6Literal(std::string_view text) {
  std::size_t gap = text.find("::");
  if (gap != std::string_view::npos && text.find("::", gap + 1) != std::string_view::npos) return false;
  auto count_groups = [](std::string_view groups, bool may_end_in_ipv4) -> int {
    if (groups.empty()) return 0;
    int count = 0;
    while (true) {
      std::size_t colon = groups.find(':');
      std::string_view group = groups.substr(0, colon);
      if (colon == std::string_view::npos && may_end_in_ipv4 && group.find('.') != std::string_view::npos) {
        return IsDottedQuad(group) ? count + 2 : -1;
      }
      if (group.empty() || group.size() > 4) return -1;
      for (char c : group) {
        if (!IsHexDigit(c)) return -1;
      }
      ++count;
      if (colon == std::string_view::npos) return count;
      groups.remove_prefix(colon + 1);
    }
  };
  if (gap == std::string_view::npos) return count_groups(text, true) == 8;
  int before = count_groups(text.substr(0, gap), false);
  int after = count_groups(text.substr(gap + 2), true);
  return before >= 0 && after >= 0 && before + after <= 7;
}

// Why a registered name cannot be a host that every reader takes alike, or
// nothing: DNS limits (RFC 1035: 253 bytes without the root's dot, 63 per
// label), and a name whose last label is a number, which browsers read as an
// IPv4 address in their own way ("127.1", "0x7f.1", "010.0.0.1" for 8.0.0.1).
std::optional<std::string> NameProblem(std::string_view host) {
  std::string_view name = host.ends_with('.') ? host.substr(0, host.size() - 1) : host;
  if (name.size() > 253) return "host name longer than 253 bytes";
  std::string_view last_label;
  for (std::string_view rest = name; !rest.empty();) {
    std::size_t dot = rest.find('.');
    last_label = rest.substr(0, dot);
    if (last_label.size() > 63) return "host name label longer than 63 bytes";
    rest = dot == std::string_view::npos ? "" : rest.substr(dot + 1);
  }
  const bool numeric = !last_label.empty() &&
                       (last_label.find_first_not_of("0123456789") == std::string_view::npos ||
                        ((last_label.starts_with("0x") || last_label.starts_with("0X")) &&
                         std::all_of(last_label.begin() + 2, last_label.end(), IsHexDigit)));
  if (numeric && !IsDottedQuad(host, /*canonical=*/true)) return "numeric host that is no plain IPv4 address";
  return std::nullopt;
}

// Splits "host[:port]" or "[v6][:port]" into url->host and url->port; an
// empty port after the colon leaves the default. The host is a registered
// name, an IPv4 address or a bracketed IPv6 address, so that Spec() writes
// an authority that reads back as the same host and port.
bool ParseHostPort(std::string_view authority, Url* url, std::string* problem) {
  std::string_view host = authority;
  std::string_view port;
  bool host_valid = false;
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(1, close - 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      port = rest.substr(1);
    }
    host_valid = IsIpv6Literal(host);
  } else {
    std::size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
    }
    host_valid = IsRegisteredName(host);
    if (host_valid) {
      if (std::optional<std::string> why = NameProblem(host)) {
        *problem = *why;
        return false;
      }
    }
  }
  if (!host_valid) return false;
  url->host = base::AsciiLower(host);
  url->port = DefaultPort(url->scheme);
  if (!port.empty()) {
    std::optional<int> parsed = ParsePort(port);
    if (!parsed) return false;
    url->port = *parsed;
    url->port_named = true;
  }
  return true;
}

// Where the authority of `text` begins: after "scheme://" when the text
// starts with a scheme (RFC 3986, 3.1), else at the start.
std::size_t AuthorityStart(std::string_view text) {
  std::size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return 0;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return 0;
  for (char c : text.substr(0, scheme_end)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return 0;
  }
  return scheme_end + 3;
}

bool IsDigits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "host", "host:digits" or "[...]" with an optional ":digits": what follows
// the host can only be a port, never a password.
bool LooksLikeHostAndPort(std::string_view authority) {
  std::size_t port_colon = authority.find(':');
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return authority.find_first_not_of("[0123456789abcdefABCDEF:.") ==
                                                   std::string_view::npos;
    if (close + 1 == authority.size()) return true;
    port_colon = close + 1;
    if (authority[port_colon] != ':') return false;
  }
  return port_colon == std::string_view::npos || IsDigits(authority.substr(port_colon + 1));
}

UrlPieces PiecesAfterScheme(std::string_view scheme, std::string_view after_scheme) {
  const std::size_t authority_end = std::min(after_scheme.find_first_of("/?#"), after_scheme.size());
  return {scheme, after_scheme.substr(0, authority_end), after_scheme.substr(authority_end)};
}

}  // namespace

std::optional<UrlPieces> SplitUrl(std::string_view text) {
  const std::size_t scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  return PiecesAfterScheme(text.substr(0, scheme_end), text.substr(scheme_end + 3));
}

std::optional<int> ParsePort(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  int port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) return std::nullopt;
  return port;
}

std::string Url::HostPort() const {
  std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return out + ":" + std::to_string(port);
}

std::string Url::Authority() const {
  std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return port == DefaultPort(scheme) ? out : out + ":" + std::to_string(port);
}

std::string Url::Spec() const { return scheme + "://" + Authority() + target; }

std::optional<Url> ParseUrl(std::string_view text, bool allow_missing_scheme) {
  std::string problem;
  return ParseUrlExplained(text, allow_missing_scheme, &problem);
}

std::string UrlProblem(std::string_view text) {
  std::string problem;
  ParseUrlExplained(text, /*allow_missing_scheme=*/false, &problem);
  return problem;
}

base::Error InvalidUrlError(std::string_view text) {
  const std::string problem = UrlProblem(text);
  return base::NewError("invalid URL \"" + MaskUserInfo(text) + "\"" + (problem.empty() ? "" : ": " + problem));
}

std::optional<Url> ParseUrlExplained(std::string_view text, bool allow_missing_scheme, std::string* problem) {
  problem->clear();
  if (text.find('\\') != std::string_view::npos) {
    *problem = "a backslash, which browsers read as \"/\"";
    return std::nullopt;
  }
  if (text.empty() || HasForbiddenCharacter(text)) return std::nullopt;
  std::optional<UrlPieces> pieces = SplitUrl(text);
  if (!pieces && allow_missing_scheme) pieces = PiecesAfterScheme("http", text);
  if (!pieces) return std::nullopt;
  Url url;
  url.scheme = base::AsciiLower(pieces->scheme);
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;

  std::string_view authority = pieces->authority;
  std::string_view rest = pieces->rest;
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    url.userinfo = std::string(authority.substr(0, at));
    url.userinfo_named = true;
    authority.remove_prefix(at + 1);
  }
  if (!ParseHostPort(authority, &url, problem)) return std::nullopt;

  rest = rest.substr(0, rest.find('#'));
  url.path = std::string(rest.substr(0, rest.find('?')));
  url.target = rest.starts_with('/') ? std::string(rest) : std::string("/").append(rest);
  return url;
}

std::optional<Url> ParseProxyUrl(std::string_view text) {
  if (HasForbiddenCharacter(text)) return std::nullopt;
  std::size_t start = AuthorityStart(text);
  std::size_t at = text.rfind('@');
  if (at == std::string_view::npos || at < start) return ParseUrl(text, /*allow_missing_scheme=*/true);
  std::string without_userinfo = std::string(text.substr(0, start)).append(text.substr(at + 1));
  std::optional<Url> url = ParseUrl(without_userinfo, /*allow_missing_scheme=*/true);
  if (url) {
    url->userinfo = std::string(text.substr(start, at - start));
    url->userinfo_named = true;
  }
  return url;
}

std::string MaskUserInfo(std::string_view text) {
  const std::size_t start = AuthorityStart(text);
  const std::string prefix(text.substr(0, start));
  // User information runs to the last "@", as ParseProxyUrl reads it; a
  // path holding an "@" is then masked too much, which is harmless in a
  // message.
  if (std::size_t at = text.rfind('@'); at != std::string_view::npos && at >= start) {
    return prefix + "***" + std::string(text.substr(at));
  }
  // Without an "@", an authority that is no "host[:port]" may be
  // "user:password" that lacks its host; the password could run past a "/",
  // "?" or "#", so nothing after the scheme is shown.
  std::string_view rest = text.substr(start);
  if (!LooksLikeHostAndPort(rest.substr(0, rest.find_first_of("/?#")))) return prefix + "***";
  return std::string(text);
}

std::string PercentDecode(std::string_view text, bool* malformed) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
    } else if (i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
      if (malformed) *malformed = true;
    }
  }
  return out;
}

}  // namespace net
