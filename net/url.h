// The few parts of an absolute http(s) URL that the client needs to route a
// request: scheme, host, port and the request target.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace net {

struct Url {
  std::string scheme;    // lower case: "http" or "https"
  std::string userinfo;  // "user:password" before "@", still percent-encoded
  std::string host;      // lower case; an IPv6 address without its brackets
  int port = 0;          // the explicit port, or the scheme's default
  bool port_named = false;  // the URL names a port (an empty one after ":" does not)
  bool userinfo_named = false;  // an "@" precedes the host (`userinfo` may still be empty)
  std::string target;    // path and query, at least "/"; the fragment is dropped
  std::string path;      // the path as written, still percent-encoded; "" when the URL has none

  // "host:port", with brackets around an IPv6 address.
  std::string HostPort() const;
  // The host, and ":port" unless it is the scheme's default.
  std::string Authority() const;
  // "scheme://authority/target": the URL as the client sends it, without
  // user information or fragment.
  std::string Spec() const;
};

// "scheme://authority..." split as written, before any part is checked:
// the scheme, the authority up to the first "/", "?" or "#" (user
// information included), and the rest. Nothing without "://". The first
// step of every reading of a URL below, and of the checks of URLs that
// administrators write.
struct UrlPieces {
  std::string_view scheme;
  std::string_view authority;
  std::string_view rest;
};
std::optional<UrlPieces> SplitUrl(std::string_view text);

// Parses an absolute URL whose scheme is http or https (or, with
// `allow_missing_scheme`, a bare "host[:port]" taken as http). Returns nothing
// for anything else: other schemes, an empty host, a bad port (0, above
// 65535, not digits), spaces, and whatever browsers would read as another
// URL: a backslash anywhere (read as "/"), a host name longer than 253 bytes
// or with a label longer than 63, a host ending in a numeric label that is no
// plain dotted IPv4 address ("127.1", "010.0.0.1"). An empty port ("host:")
// means the scheme's default port. This is the one grammar of the program:
// the download checks its URL with it before the client sees it.
std::optional<Url> ParseUrl(std::string_view text, bool allow_missing_scheme = false);

// ParseUrl, and when it refuses `text` for a reason that a reader may not
// see at a glance, that reason in `problem` ("host name longer than 253
// bytes"); empty otherwise.
std::optional<Url> ParseUrlExplained(std::string_view text, bool allow_missing_scheme, std::string* problem);

// The reason ParseUrlExplained gives for `text` (an absolute URL), or "".
std::string UrlProblem(std::string_view text);

// "invalid URL \"<url, user information masked>\"", and ": <reason>" when
// UrlProblem has one.
base::Error InvalidUrlError(std::string_view text);

// A proxy setting: ParseUrl with `allow_missing_scheme`, except that the
// user information runs to the last "@" before the host, so that a password
// may hold a raw "/", "?", "#" or "@" (a proxy URL has no use for a path).
std::optional<Url> ParseProxyUrl(std::string_view text);

// The user information of a URL-like text replaced by "***", so that texts
// made from proxy settings or redirect targets never show credentials. It
// reads the text as ParseProxyUrl does: the scheme only when it is one,
// "user:password@" up to the last "@". Without an "@", an authority that is
// no "host[:port]" (say "user:password" without a host) is masked with all
// that follows it. Works on text that does not parse as well; other text is
// returned unchanged.
std::string MaskUserInfo(std::string_view text);

// A port written as one to five digits, from 1 to 65535; nothing otherwise.
std::optional<int> ParsePort(std::string_view digits);

// Decodes %XX escapes. A "%" without two hex digits after it is kept as it
// is and, when `malformed` is given, sets it to true (a reader that refuses
// such text then refuses it; one that forgives takes the text as decoded).
std::string PercentDecode(std::string_view text, bool* malformed = nullptr);

}  // namespace net
