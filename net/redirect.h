// The one redirect policy of the client, the same for every backend (the
// backends never follow a redirect themselves):
// - 301, 302, 303, 307 and 308 with a Location are followed; every other
//   status, 300 included, is a final answer with its own body;
// - 303 turns any method but HEAD into GET, and 301 or 302 turn a POST into
//   GET; such a hop sends no body and none of the headers that describe one;
//   307 and 308 repeat the method and the body;
// - a hop from https to plain http is refused;
// - Authorization and Proxy-Authorization go only to the origin (scheme,
//   host and port) they were given for;
// - user information in a Location is never used.
// The hop limit and the proxy choice for each hop belong to the client.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "net/http_client.h"
#include "net/url.h"

namespace net {

bool IsFollowedRedirect(int status);

// `reference` (a Location value) resolved against `base`, as an absolute
// URL without user information or fragment; nothing when the result is no
// http(s) URL.
std::optional<std::string> ResolveReference(const Url& base, std::string_view reference);

// Wrapped by every refusal of NextRequestAfterRedirect: the refusal is
// certain, and sending the same request again meets it again.
extern const base::Error errRedirectRefused;

struct RedirectStep {
  Request next;    // valid when err is null
  base::Error err;  // the redirect may not be followed
};

// The request that follows the answer `status` with `location` to `request`.
RedirectStep NextRequestAfterRedirect(const Request& request, int status, std::string_view location);

}  // namespace net
