// A site's update folder: the offer that desktops read (offer.json, in the
// manifest service's answer format), the packages it may name, and beside
// each kept package its release record (the offer that publishes it).
//
// Every file is written under a temporary name in the folder and renamed
// into place, the package before its record and the record before the
// offer, so a reader sees the old offer or the new one, each with its whole
// package beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "channels/manifest.h"
#include "installer_utils/file_ops.h"

namespace site_sync {

inline constexpr const char* kOfferFileName = "offer.json";
// A release record is named after its package: "<package file>.json".
inline constexpr const char* kRecordSuffix = ".json";

// One published build: an answer of the service's format holding exactly
// one entry, whose MSI URL is the package's bare file name in the folder.
struct Release {
  channels::GetDesktopInstallerManifestResponse answer;

  const channels::DesktopInstallerApp& Entry() const { return answer.Apps.front(); }
  const std::string& Version() const { return Entry().AppVersion; }
  const std::string& PackageFile() const { return Entry().MsiDownloadUrl; }
  bool SamePackage(const Release& other) const;
};

// The release that publishes `offered` (an MSI entry of the vendor's answer
// titled `title`) as the package file `package_file`: the entry's MSI URL
// becomes the file name, the other kinds of package are left out.
Release ReleaseOf(const std::string& title, const channels::DesktopInstallerApp& offered,
                  const std::string& package_file);

// The name a vendor's package gets in the folder: the last segment of its
// URL when that names the version, else "<version>-<segment>", so that the
// packages of two releases never share a name. Nothing when the URL gives
// no plain file name.
std::optional<std::string> PackageFileName(const channels::DesktopInstallerApp& offered);

class SiteFolder {
 public:
  // Told, as a line for the operator, when a write waits for a reader.
  using Notice = std::function<void(const std::string&)>;

  explicit SiteFolder(std::string path, Notice notice = {}) : path_(std::move(path)), notice_(std::move(notice)) {}
  const std::string& Path() const { return path_; }
  std::string FilePath(const std::string& name) const;

  // Makes the folder with its parents and proves that a file can be made,
  // written and removed in it.
  base::Error PrepareForWriting() const;

  // What offer.json offers: nothing when there is no such file; an error
  // when it cannot be read or is no release.
  struct Offer {
    std::optional<Release> release;
    base::Error err;
  };
  Offer ReadOffer() const;

  // The kept releases (records whose package name matches their own),
  // newest version first.
  std::vector<Release> KeptReleases() const;
  std::optional<Release> KeptRelease(const std::string& version) const;

  // Nil when the release's package file is there with its size and SHA-512.
  base::Error CheckPackage(const Release& release) const;

  // Writes the release's record, then makes it the offer. A file that a
  // reader holds open (a desktop reading the offer, on Windows) is replaced
  // once the reader lets go, after a wait of at most 30 s.
  base::Error WriteRecord(const Release& release) const;
  base::Error WriteOffer(const Release& release) const;

  // Removes the kept releases past the `keep` newest, never the one named
  // `offered_file`: the package, then its record. Returns the removed
  // releases.
  std::vector<Release> Prune(std::size_t keep, const std::string& offered_file) const;

 private:
  base::Error WriteAtomically(const std::string& name, const std::string& bytes) const;
  base::Error RenameWhenLetGo(installer_utils::OutputFile& file, const std::string& name) const;
  std::optional<Release> ReadRelease(const std::string& name, base::Error* err) const;

  std::string path_;
  Notice notice_;
};

}  // namespace site_sync
