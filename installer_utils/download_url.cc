#include "installer_utils/download_url.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "base/strings.h"
#include "net/url.h"

namespace installer_utils {
namespace {

bool IsReservedDeviceName(std::string_view name) {
  // Windows matches the part before the first dot, ignoring trailing blanks.
  std::string stem = base::AsciiLower(name.substr(0, name.find('.')));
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
  // The client's grammar, so that no URL passes here that the client then
  // refuses (which would look like a network failure); and no user
  // information, which the log would show.
  std::optional<net::Url> url = net::ParseUrl(text);
  if (!url || url->userinfo_named) return std::nullopt;
  bool malformed = false;
  std::string decoded_path = net::PercentDecode(url->path, &malformed);
  if (malformed) return std::nullopt;
  DownloadUrl download;
  download.scheme = url->scheme;
  download.host = url->host.find(':') != std::string::npos ? "[" + url->host + "]" : url->host;
  if (url->port_named) download.port = url->port;
  download.decoded_path = std::move(decoded_path);
  return download;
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
