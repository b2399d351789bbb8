// Download URL parsing and the cache file name it yields, on arbitrary text,
// and the client's own URL grammar beneath it.
// Invariants: an accepted URL is http(s) with a host and a port in range; a
// URL rebuilt from the parsed parts parses to the same parts; a derived file
// name is one plain Windows file name: no '/' or '\', never "." or "..".
// What the client parses (as a URL, a proxy setting or a redirect's
// Location) it writes back with Spec() as a URL that parses to the same
// scheme, host, port and target.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "installer_utils/download_url.h"
#include "net/redirect.h"
#include "net/url.h"

namespace {

using installer_utils::DownloadUrl;

bool Unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

std::string Rebuilt(const DownloadUrl& url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text = url.scheme + "://" + url.host;
  if (url.port) text += ":" + std::to_string(*url.port);
  for (char c : url.decoded_path) {
    if (Unreserved(c)) {
      text += c;
    } else {
      auto byte = static_cast<unsigned char>(c);
      text += {'%', kHex[byte >> 4], kHex[byte & 15]};
    }
  }
  return text;
}

void CheckFileName(std::string_view name, std::string_view input) {
  fuzz::Check(name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos,
              "a file name has no path separator", input);
  fuzz::Check(!name.empty() && name != "." && name != "..", "a file name is not empty, \".\" or \"..\"", input);
  fuzz::Check(name.back() != '.' && name.back() != ' ', "a file name ends in neither dot nor blank", input);
  for (char c : name) {
    fuzz::Check(static_cast<unsigned char>(c) >= 0x20, "a file name has no control character", input);
  }
}

std::string Parts(const net::Url& url) {
  return url.scheme + " " + url.host + " " + std::to_string(url.port) + " " + url.target;
}

void CheckRoundTrip(const std::optional<net::Url>& url, std::string_view input) {
  if (!url) return;
  std::optional<net::Url> again = net::ParseUrl(url->Spec());
  fuzz::Check(again.has_value(), "what Spec() writes parses", input);
  fuzz::Check(Parts(*again) == Parts(*url), "what Spec() writes parses to the same parts", input);
}

void CheckClientGrammar(std::string_view text) {
  CheckRoundTrip(net::ParseUrl(text), text);
  CheckRoundTrip(net::ParseUrl(text, /*allow_missing_scheme=*/true), text);
  CheckRoundTrip(net::ParseProxyUrl(text), text);
  static const net::Url base = *net::ParseUrl("https://api.example:8443/a/b?q");
  if (std::optional<std::string> resolved = net::ResolveReference(base, text)) {
    CheckRoundTrip(net::ParseUrl(*resolved), text);
    fuzz::Check(net::ParseUrl(*resolved).has_value(), "a resolved Location parses", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::AsText(data, size);
  CheckClientGrammar(text);
  if (installer_utils::IsPlainWindowsFileName(text)) CheckFileName(text, text);

  std::optional<DownloadUrl> url = installer_utils::ParseDownloadUrl(text);
  if (!url) return 0;
  fuzz::Check(url->scheme == "http" || url->scheme == "https", "the scheme is http or https", text);
  fuzz::Check(net::ParseUrl(text).has_value(), "the client accepts every URL the download accepts", text);
  fuzz::Check(!url->host.empty(), "a URL has a host", text);
  fuzz::Check(!url->port || (*url->port >= 1 && *url->port <= 65535), "a port is in range", text);
  fuzz::Check(url->decoded_path.empty() || url->decoded_path.front() == '/', "a path starts with '/'", text);

  std::optional<DownloadUrl> again = installer_utils::ParseDownloadUrl(Rebuilt(*url));
  fuzz::Check(again.has_value(), "a rebuilt URL parses", text);
  fuzz::Check(again->scheme == url->scheme && again->host == url->host && again->port == url->port &&
                  again->decoded_path == url->decoded_path,
              "a rebuilt URL parses to the same parts", text);

  if (std::optional<std::string> name = installer_utils::FileNameFromUrl(*url)) {
    CheckFileName(*name, text);
    fuzz::Check(installer_utils::IsPlainWindowsFileName(*name), "a derived name is a plain file name", text);
    fuzz::Check(url->decoded_path.ends_with("/" + *name) || url->decoded_path.ends_with("\\" + *name),
                "a derived name is the last segment of the path", text);
  }
  return 0;
}
