// Package mirrors: places in the site (web servers or folders) that may hold
// the offered package, tried in order before the vendor's URL. A mirror
// needs no trust: its bytes are kept only when the offered size and SHA-512
// both match, so an offer without them never uses one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "checklist/run_step.h"
#include "installer_utils/download_once.h"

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
};

// The ";"-separated entries of `text`, in order. An entry is an http or https
// base URL without user information, query or fragment, or an absolute
// folder; anything else (a relative path, a device path such as `\\.\` or
// `\\?\`) is ignored with a note. Empty entries are skipped silently.
MirrorList ParseMirrorList(std::string_view text, PathStyle style = kHostPathStyle);

// Where `mirror` would hold the file `name`: the base URL joined with the
// %-escaped name, or the folder joined with the name. Nothing for a name that
// could leave the mirror's folder or URL path: anything but a plain Windows
// file name (no separators, "." or "..", device names, drive letters) or one
// holding "%" (an encoded form of any of those).
std::optional<PackageSource> MirrorFile(const PackageMirror& mirror, const std::string& name,
                                        PathStyle style = kHostPathStyle);

struct MirrorSettings {
  std::vector<PackageMirror> mirrors;
  bool only = false;  // never the vendor's URL
};

// The mirrors of this process, set once at start-up before any download.
void SetPackageMirrors(MirrorSettings settings);
const MirrorSettings& ProcessPackageMirrors();

// The download of one run's package, pass after pass. The mirrors are asked
// in the first pass, one attempt each and without waits; a pass then goes to
// the vendor's URL with its own retries, and later passes go straight there,
// so a mirror adds at most one bounded attempt to a run. With `only`, every
// pass asks the mirrors again and never the vendor. Without mirrors a pass
// is exactly DownloadFileToLocaldataCacheFolder.
class PackageDownload {
 public:
  explicit PackageDownload(MirrorSettings settings) : settings_(std::move(settings)) {}

  DownloadResult Pass(const base::ContextPtr& ctx, const std::string& url, const std::string& file_name,
                      std::int64_t expected_size, const std::string& expected_digest, checklist::RunStep& step);

 private:
  // A saved file, a pause, or nothing with causes_ telling why not.
  std::optional<DownloadResult> tryMirrors(const base::ContextPtr& ctx, const std::string& url,
                                           const std::string& file_name, std::int64_t expected_size,
                                           const std::string& expected_digest, checklist::RunStep& step);

  const MirrorSettings settings_;
  bool mirrors_asked_ = false;
  // Why no mirror served the package: "mirror <location>: not found; ...".
  std::string causes_;
};

// The short cause of a mirror's failure for the log: "not found", "digest
// mismatch", "size mismatch", "unreachable", "server returned 403", ...
std::string MirrorFailureCause(const base::Error& err);

}  // namespace installer_utils
