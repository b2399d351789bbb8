#include "net/url.h"

#include <cctype>

#include "base/strings.h"

namespace net {
namespace {

bool HasForbiddenCharacter(std::string_view text) {
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return true;
  }
  return false;
}

int DefaultPort(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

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

// Splits "host[:port]" or "[v6][:port]" into url->host and url->port; an
// empty port after the colon leaves the default.
bool ParseHostPort(std::string_view authority, Url* url) {
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(1, close - 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return false;
      port = rest.substr(1);
    }
  } else {
    std::size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
    }
  }
  if (host.empty()) return false;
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

}  // namespace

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
  if (text.empty() || HasForbiddenCharacter(text)) return std::nullopt;
  Url url;
  std::size_t scheme_end = text.find("://");
  if (scheme_end != std::string_view::npos) {
    url.scheme = base::AsciiLower(text.substr(0, scheme_end));
    text.remove_prefix(scheme_end + 3);
  } else if (allow_missing_scheme) {
    url.scheme = "http";
  } else {
    return std::nullopt;
  }
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;

  std::size_t authority_end = text.find_first_of("/?#");
  std::string_view authority = text.substr(0, authority_end);
  std::string_view rest = authority_end == std::string_view::npos ? "" : text.substr(authority_end);
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    url.userinfo = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  if (!ParseHostPort(authority, &url)) return std::nullopt;

  rest = rest.substr(0, rest.find('#'));
  url.target = rest.starts_with('/') ? std::string(rest) : std::string("/").append(rest);
  return url;
}

std::string MaskUserInfo(std::string_view text) {
  std::size_t scheme_end = text.find("://");
  std::size_t authority_start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  // The last "@" anywhere, not only within the authority: a malformed value
  // may hold a raw "/" or "@" in its password. A path with an "@" is then
  // masked too much, which is harmless in a message.
  std::size_t at = text.rfind('@');
  if (at == std::string_view::npos || at < authority_start) return std::string(text);
  return std::string(text.substr(0, authority_start)) + "***" + std::string(text.substr(at));
}

std::string PercentDecode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace net
