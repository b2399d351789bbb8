#include "installer_utils/download_url.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "net/url.h"

namespace installer_utils {
namespace {

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string Lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), Lower);
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int high = HexValue(text[i + 1]);
    int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

bool IsHostNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool IsValidHost(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return false;
    return std::all_of(host.begin() + 1, host.end() - 1, [](char c) {
      return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
    });
  }
  return std::all_of(host.begin(), host.end(), IsHostNameChar);
}

// Checks the host of "host[:port]" more strictly than the client does;
// the port was already checked by the client's own parser.
bool ParseAuthority(std::string_view authority, DownloadUrl& url) {
  if (authority.find('@') != std::string_view::npos) return false;
  std::size_t host_end = authority.size();
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host_end = close + 1;
    if (host_end < authority.size() && authority[host_end] != ':') return false;
  } else {
    host_end = std::min(authority.find(':'), authority.size());
  }
  std::string_view host = authority.substr(0, host_end);
  if (!IsValidHost(host)) return false;
  url.host = Lowered(host);
  return true;
}

bool IsReservedDeviceName(std::string_view name) {
  // Windows matches the part before the first dot, ignoring trailing blanks.
  std::string stem = Lowered(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  static constexpr std::array<std::string_view, 4> kPlain = {"con", "prn", "aux", "nul"};
  if (std::find(kPlain.begin(), kPlain.end(), stem) != kPlain.end()) return true;
  if (!stem.starts_with("com") && !stem.starts_with("lpt")) return false;
  std::string_view digit = std::string_view(stem).substr(3);
  // COM1-9 and LPT1-9, and the superscript digits one to three that Windows
  // also takes as port numbers.
  static constexpr std::array<std::string_view, 3> kSuperscripts = {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
  return (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9') ||
         std::find(kSuperscripts.begin(), kSuperscripts.end(), digit) != kSuperscripts.end();
}

}  // namespace

std::optional<DownloadUrl> ParseDownloadUrl(std::string_view text) {
  // The client's grammar comes first, so that no URL passes here that the
  // client then refuses (which would look like a network failure).
  std::optional<net::Url> routed = net::ParseUrl(text);
  if (!routed) return std::nullopt;
  // Blanks and control characters never belong in a URL.
  if (std::any_of(text.begin(), text.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte <= 0x20 || byte == 0x7f;
      })) {
    return std::nullopt;
  }
  std::size_t colon = text.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  DownloadUrl url;
  url.scheme = Lowered(text.substr(0, colon));
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
  std::string_view rest = text.substr(colon + 3);
  std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  if (!ParseAuthority(rest.substr(0, authority_end), url)) return std::nullopt;
  if (routed->port_named) url.port = routed->port;
  rest = rest.substr(authority_end);
  std::string_view raw_path = rest.substr(0, std::min(rest.find_first_of("?#"), rest.size()));
  std::optional<std::string> decoded = PercentDecode(raw_path);
  if (!decoded) return std::nullopt;
  url.decoded_path = std::move(*decoded);
  return url;
}

bool IsPlainWindowsFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.back() == '.' || name.back() == ' ') return false;
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || std::string_view(":<>\"|?*/\\").find(c) != std::string_view::npos) return false;
  }
  return !IsReservedDeviceName(name);
}

std::optional<std::string> FileNameFromUrl(const DownloadUrl& url) {
  const std::string& path = url.decoded_path;
  std::size_t last_separator = path.find_last_of("/\\");
  std::string name = last_separator == std::string::npos ? path : path.substr(last_separator + 1);
  if (!IsPlainWindowsFileName(name)) return std::nullopt;
  return name;
}

}  // namespace installer_utils
