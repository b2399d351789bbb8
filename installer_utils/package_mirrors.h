// Package mirrors: places in the site (web servers or folders) that may hold
// the offered package, tried in order before the vendor's URL. A mirror
// needs no trust: its bytes are kept only when the offered size and SHA-512
// both match, so an offer without them never uses one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "checklist/run_step.h"
#include "installer_utils/cached_package.h"
#include "installer_utils/download.h"
#include "installer_utils/download_once.h"
#include "installer_utils/mirror_list.h"
#include "installer_utils/other_download.h"
#include "installer_utils/package_source.h"

namespace installer_utils {

// Where `mirror` would hold the file `name`: the base URL joined with the
// %-escaped name, or the folder joined with the name. Nothing for a name that
// could leave the mirror's folder or URL path: anything but a plain Windows
// file name (no separators, "." or "..", device names, drive letters) or one
// holding "%" (an encoded form of any of those).
std::optional<PackageLocation> MirrorFile(const PackageMirror& mirror, const std::string& name,
                                          PathStyle style = kHostPathStyle);

// The source a package mirror names, by its URL or folder as the policy
// names it; `what` is "mirror", or "update source" for the folder beside a
// site's own update source.
inline std::string SourceFromMirror(const std::string& mirror, const std::string& what = "mirror") {
  return "downloaded from " + what + " " + mirror;
}

// The source of a package the vendor served after the mirrors did not, as
// the run's outcome names it: "downloaded from the vendor after mirror
// <location>: not found; mirror <location>: too slow". At most three are
// named, then "and N more", so a long mirror list keeps the line short.
std::string SourceFromVendorAfter(const std::vector<std::string>& mirror_failures);

// One package mirror as a source: one attempt, without waits. Passes the
// offer on when the mirror does not serve it, with the short cause. `what`
// names it in the log and the package's source.
class MirrorSource final : public PackageSource {
 public:
  explicit MirrorSource(PackageMirror mirror, std::string what = "mirror")
      : mirror_(std::move(mirror)), what_(std::move(what)) {}
  Answer Fetch(const base::ContextPtr& ctx, const PackageOffer& offer, checklist::RunStep& step) override;

 private:
  const PackageMirror mirror_;
  const std::string what_;
};

struct MirrorSettings {
  std::vector<PackageMirror> mirrors;
  bool only = false;  // never the vendor's URL
};

// The mirrors of this process, set once at start-up before any download.
void SetPackageMirrors(MirrorSettings settings);
const MirrorSettings& ProcessPackageMirrors();

// The folder of a site's own update source (the UpdateSource policy naming a
// file in a folder), set once at start-up before any download; none when the
// offer comes from elsewhere.
void SetUpdateSourceFolder(std::optional<PackageMirror> folder);
const std::optional<PackageMirror>& ProcessUpdateSourceFolder();

// The download of one run's package, pass after pass, as the chain of the
// cached package, the mirrors and the vendor's URL. The mirrors are asked in
// the first pass, one attempt each and without waits; a pass then goes to
// the vendor's URL with its own retries, and later passes go straight there,
// so a mirror adds at most one bounded attempt to a run. With `only`, every
// pass asks the mirrors again and never the vendor. Without mirrors a pass
// is exactly DownloadFileToLocaldataCacheFolder, except that the cached
// package is read once per run, not once per pass. A package that the offer
// names by a bare file name is read from `source_folder` (the update
// source's folder), with the mirrors' checks, in the place of the vendor's
// URL: once each pass, and `only` keeps it out as it keeps the vendor out.
class PackageDownload {
 public:
  explicit PackageDownload(MirrorSettings settings, std::optional<PackageMirror> source_folder = std::nullopt);

  DownloadResult Pass(const base::ContextPtr& ctx, const PackageOffer& offer, checklist::RunStep& step);

 private:
  // The mirrors' place in this pass's chain; false when the offer cannot
  // use them (no size and digest).
  bool AddMirrors(std::vector<PackageSource*>& chain, const PackageOffer& offer);
  // The end of a pass whose every source passed the offer on: only with
  // `only`, which keeps the vendor out.
  DownloadResult NoSource(checklist::RunStep& step);
  // The end of a pass whose last source, the update source's folder, did
  // not serve the package either.
  DownloadResult SourceFolderFailed(const std::string& causes, checklist::RunStep& step);
  // The last source of a pass: the update source's folder for a package it
  // names by a bare file name, otherwise the vendor's URL.
  PackageSource* OfferedLocation(const PackageOffer& offer);

  const bool only_;
  CachedPackage cache_;
  OtherDownload other_{cache_};
  std::vector<MirrorSource> mirrors_;
  VendorDownload vendor_;
  std::optional<MirrorSource> source_folder_;
  bool mirrors_asked_ = false;
  // Why no mirror served the package: "mirror <location>: not found; ...".
  std::string causes_;
  // The same, one by one, for the package's source.
  std::vector<std::string> failures_;
};

// The short cause of a mirror's failure for the log: "not found", "digest
// mismatch", "size mismatch", "too slow", "unreachable", "server returned 403", ...
std::string MirrorFailureCause(const base::Error& err);

}  // namespace installer_utils
