// The PackageMirrors policy's value: ";"-separated web servers and folders
// of the site that may hold the offered package. Read here for both the
// policy's own check and the download's mirrors.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace installer_utils {

struct PackageMirror {
  enum class Kind { kUrl, kFolder };
  Kind kind = Kind::kUrl;
  std::string location;  // as the policy names it, without surrounding blanks
};

// How a folder entry is read: Windows takes `\\server\share\...` and
// `D:\...`; POSIX takes an absolute path.
enum class PathStyle { kWindows, kPosix };
#ifdef _WIN32
inline constexpr PathStyle kHostPathStyle = PathStyle::kWindows;
#else
inline constexpr PathStyle kHostPathStyle = PathStyle::kPosix;
#endif

struct MirrorList {
  std::vector<PackageMirror> mirrors;
  std::vector<std::string> notes;  // one log line per entry that was ignored
  // Whether an entry of the form `scheme://authority...` (any scheme) names
  // a user or password in its authority, which the log would show.
  bool names_credentials = false;
};

// Whether `path` names a folder from its root: on Windows `\\server\share...`
// or `D:\...` (never the device namespaces `\\.\` and `\\?\`, which reach
// devices and raw volumes rather than folders); on POSIX a path from "/".
bool IsAbsoluteFolder(std::string_view path, PathStyle style = kHostPathStyle);

// The ";"-separated entries of `text`, in order. An entry is an http or https
// base URL without user information, query or fragment, or an absolute
// folder; anything else (a relative path, a device path such as `\\.\` or
// `\\?\`) is ignored with a note. Empty entries are skipped silently.
MirrorList ParseMirrorList(std::string_view text, PathStyle style = kHostPathStyle);

}  // namespace installer_utils
