// The parts of a download URL that the download itself relies on, and the
// cache file name that a URL yields when the caller gives none.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace installer_utils {

struct DownloadUrl {
  std::string scheme;        // "http" or "https", lower case
  std::string host;          // a name, an IPv4 address or a bracketed IPv6 address
  std::optional<int> port;   // when the URL names one (1 to 65535)
  std::string decoded_path;  // the path with %XX escapes decoded; may be empty
};

// An absolute http(s) URL with a host, or nothing for anything else: what
// net::ParseUrl refuses (another scheme, no host, a bad port, blanks or
// control characters; an empty port means the default one), user
// information (even an empty one before "@"), a bad %-escape in the path.
std::optional<DownloadUrl> ParseDownloadUrl(std::string_view url);

// The last segment of the decoded path, where "/" and "\" both end a
// segment, so the file always lies directly in the cache folder. Nothing
// when that segment cannot be a plain file name on Windows: empty, "." or
// "..", a reserved device name (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or
// without an extension), a control character, one of : < > " | ? *, or a
// trailing dot or blank.
std::optional<std::string> FileNameFromUrl(const DownloadUrl& url);

// Whether Windows can hold `name` as a plain file in a folder.
bool IsPlainWindowsFileName(std::string_view name);

}  // namespace installer_utils
