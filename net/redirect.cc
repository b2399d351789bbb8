/*
 * Turns a redirect answer into the next request or a refusal. NextRequestAfterRedirect parses the
 * current URL, has ResolveReference build the absolute target, and then adapts method, body and
 * headers on a copy of the request. Targets are handled as text split into path and query, so that
 * dot segments are removed from the path alone. A refusal leaves the next request empty and
 * carries an error made by Refused.
 */
#include "net/redirect.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "base/strings.h"

namespace net {
namespace {

// "scheme:" at the start makes a reference absolute (RFC 3986, 3.1).
bool HasScheme(std::string_view reference) {
  // A colon counts only if all before it could be a scheme: "/a:b" fails on its first character
  // and "a/b:c" on the slash, so both stay relative.
  std::size_t colon = reference.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  if (!std::isalpha(static_cast<unsigned char>(reference[0]))) return false;
  return std::all_of(reference.begin(), reference.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

// RFC 3986, 5.2.4: "." and ".." segments of a path.
std::string RemoveDotSegments(std::string_view path) {
  std::string in(path);
  std::string out;
  // rfind gives npos when there is no slash, and erase(npos) would throw; min turns that into
  // erasing nothing, as for "/../t" with an empty output.
  auto drop_last_segment = [&out] { out.erase(std::min(out.size(), out.rfind('/'))); };
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.erase(0, 3);
    } else if (in.starts_with("./")) {
      in.erase(0, 2);
    } else if (in.starts_with("/./")) {
      // The second slash stays to start the next segment: "/./x" becomes "/x".
      in.erase(0, 2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../")) {
      in.erase(0, 3);
      drop_last_segment();
    } else if (in == "/..") {
      in = "/";
      drop_last_segment();
    } else if (in == "." || in == "..") {
      in.clear();
    } else {
      // The search starts at 1 to step over the segment's own leading slash. For "/a/b/../t" the
      // output grows to "/a/b", falls back to "/a" at "/../", and ends as "/a/t". On the last
      // segment next is npos, which takes all that is left.
      std::size_t next = in.find('/', 1);
      out.append(in, 0, next);
      in.erase(0, next);
    }
  }
  return out;
}

// Splits "path?query" into its two parts; the query keeps its "?".
std::pair<std::string_view, std::string_view> SplitQuery(std::string_view target) {
  // Both results are views into target, so its string must outlive them and stay unchanged while
  // they are read.
  std::size_t question = target.find('?');
  if (question == std::string_view::npos) return {target, {}};
  return {target.substr(0, question), target.substr(question)};
}

// Handles references without scheme or host. With the base "/a/b/c?q=1", an empty reference keeps
// everything, "?z=2" replaces only the query, and "../t?x=1" merges to "/a/b/../t" and gives
// "/a/t?x=1".
std::string MergedTarget(const Url& base, std::string_view reference) {
  auto [base_path, base_query] = SplitQuery(base.target);
  if (reference.empty()) return base.target;
  if (reference.starts_with('?')) return std::string(base_path).append(reference);
  auto [path, query] = SplitQuery(reference);
  std::string merged;
  if (path.starts_with('/')) {
    merged = path;
  } else {
    // Without a slash in the base path, npos + 1 wraps to 0 and the directory part is empty.
    merged = std::string(base_path.substr(0, base_path.rfind('/') + 1)).append(path);
  }
  std::string out = RemoveDotSegments(merged);
  if (!out.starts_with('/')) out = "/" + out;
  return out.append(query);
}

bool SameOrigin(const Url& a, const Url& b) { return a.scheme == b.scheme && a.host == b.host && a.port == b.port; }

// Removes every header with one of the names, duplicates included, whatever its case; the others
// keep their order.
void RemoveHeaders(Request& request, std::initializer_list<std::string_view> names) {
  auto& headers = request.headers;
  headers.erase(std::remove_if(headers.begin(), headers.end(),
                               [&](const auto& header) {
                                 return std::any_of(names.begin(), names.end(), [&](std::string_view name) {
                                   return base::EqualsIgnoringAsciiCase(header.first, name);
                                 });
                               }),
                headers.end());
}

// A GET answered with 303 also yields true, so it too loses its body and the headers about it.
bool BecomesGet(const std::string& method, int status) {
  if (status == 303) return method != "HEAD";
  return (status == 301 || status == 302) && method == "POST";
}

base::Error Refused(const std::string& why) {
  return base::WrapWithText(errRedirectRefused, "redirect refused: " + why);
}

}  // namespace

// The extern declaration in the header gives this const external linkage; otherwise it would be
// local to this file.
const base::Error errRedirectRefused = base::NewError("redirect refused");

// 304 to 306 lie between accepted codes and are not followed, so a range test would not do.
bool IsFollowedRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<std::string> ResolveReference(const Url& base, std::string_view reference) {
  reference = base::TrimAsciiSpace(reference);
  // Cut before the query is split off, or the "?" in "t#a?b" would start a query.
  reference = reference.substr(0, reference.find('#'));
  std::string absolute;
  if (HasScheme(reference)) {
    absolute = std::string(reference);
  } else if (reference.starts_with("//")) {
    absolute = base.scheme + ":" + std::string(reference);
  } else {
    absolute = base.scheme + "://" + base.Authority() + MergedTarget(base, reference);
  }
  std::optional<Url> url = ParseUrl(absolute);
  if (!url) return std::nullopt;
  // The path of an absolute reference may still hold dot segments.
  auto [path, query] = SplitQuery(url->target);
  // The new string is complete before the assignment, which matters because path and query point
  // into the target being replaced.
  url->target = RemoveDotSegments(path).append(query);
  if (!url->target.starts_with('/')) url->target = "/" + url->target;
  return url->Spec();
}

// ": <why>" when the URL parser can say why `location` is refused, else "".
std::string LocationProblem(const Url& from, std::string_view location) {
  location = base::TrimAsciiSpace(location);
  std::string problem = UrlProblem(location);
  if (problem.empty() && location.starts_with("//")) problem = UrlProblem(from.scheme + ":" + std::string(location));
  return problem.empty() ? "" : ": " + problem;
}

// Does not check the status itself: one that IsFollowedRedirect rejects would be treated like 307,
// with method and body kept.
RedirectStep NextRequestAfterRedirect(const Request& request, int status, std::string_view location) {
  std::optional<Url> from = ParseUrl(request.url);
  if (!from) return {{}, Refused("invalid URL")};
  std::optional<std::string> resolved = ResolveReference(*from, location);
  // ResolveReference returns only URLs that parse; checked all the same, as
  // a URL that does not read back must never be half used.
  std::optional<Url> to = resolved ? ParseUrl(*resolved) : std::nullopt;
  if (!to) {
    return {{}, Refused("invalid location \"" + MaskUserInfo(location) + "\"" + LocationProblem(*from, location))};
  }
  if (from->scheme == "https" && to->scheme != "https") {
    return {{}, Refused("from https to plain http (" + *resolved + ")")};
  }
  RedirectStep step;
  step.next = request;
  step.next.url = *resolved;
  if (BecomesGet(request.method, status)) {
    step.next.method = "GET";
    step.next.body.reset();
    RemoveHeaders(step.next,
                  {"Content-Type", "Content-Length", "Content-Encoding", "Content-Language", "Content-Location"});
  }
  // Compares this hop's two URLs, so a mere change of port, 443 to 444, drops the credentials.
  if (!SameOrigin(*from, *to)) RemoveHeaders(step.next, {"Authorization", "Proxy-Authorization"});
  return step;
}

}  // namespace net
