#include "installer_utils/mirror_list.h"

#include <cctype>
#include <optional>
#include <utility>

#include "base/strings.h"
#include "installer_utils/download_url.h"

namespace installer_utils {
namespace {

// `\\server\share...` or `D:\...`; never the device namespaces `\\.\` and
// `\\?\`, which reach devices and raw volumes rather than folders.
bool IsAbsoluteWindowsFolder(std::string_view folder) {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (folder.size() >= 3 && std::isalpha(static_cast<unsigned char>(folder[0])) && folder[1] == ':' &&
      separator(folder[2])) {
    return true;
  }
  if (folder.size() < 5 || !separator(folder[0]) || !separator(folder[1])) return false;
  const std::string_view server = folder.substr(2, folder.find_first_of("\\/", 2) - 2);
  if (server.empty() || server == "." || server == "?") return false;
  // A share must follow the server.
  const std::size_t share = 2 + server.size() + 1;
  return share < folder.size() && !separator(folder[share]);
}

std::optional<PackageMirror> ParseEntry(std::string_view entry, PathStyle style) {
  if (base::StartsWithIgnoringAsciiCase(entry, "http://") || base::StartsWithIgnoringAsciiCase(entry, "https://")) {
    if (entry.find_first_of("?#") != std::string_view::npos || !ParseDownloadUrl(entry)) return std::nullopt;
    std::string base(entry);
    if (base.back() != '/') base += '/';
    return PackageMirror{PackageMirror::Kind::kUrl, std::move(base)};
  }
  if (!IsAbsoluteFolder(entry, style)) return std::nullopt;
  return PackageMirror{PackageMirror::Kind::kFolder, std::string(entry)};
}

// `scheme://user@host...`: the policy refuses the whole list, since the log
// would show the user and password.
bool NamesCredentials(std::string_view entry) {
  const std::size_t scheme_end = entry.find("://");
  if (scheme_end == std::string_view::npos || entry.find_first_of("\\/") < scheme_end) return false;
  const std::string_view rest = entry.substr(scheme_end + 3);
  return rest.substr(0, rest.find_first_of("/?#")).find('@') != std::string_view::npos;
}

}  // namespace

bool IsAbsoluteFolder(std::string_view path, PathStyle style) {
  if (style == PathStyle::kWindows) return IsAbsoluteWindowsFolder(path);
  return !path.empty() && path.front() == '/';
}

MirrorList ParseMirrorList(std::string_view text, PathStyle style) {
  MirrorList list;
  for (std::string_view piece : base::Split(text, ';')) {
    const std::string_view entry = base::TrimBlanks(piece);
    if (entry.empty()) continue;
    if (NamesCredentials(entry)) list.names_credentials = true;
    if (std::optional<PackageMirror> mirror = ParseEntry(entry, style)) {
      list.mirrors.push_back(std::move(*mirror));
    } else {
      list.notes.push_back("policy PackageMirrors entry " + std::string(entry) +
                           " ignored: not an http or https URL without query, nor an absolute folder");
    }
  }
  return list;
}

}  // namespace installer_utils
