/*
 * Stores releases in a folder as package files, a record beside each, and one offer file.
 * PackageFileName and ReleaseOf turn a vendor's entry into a one-entry Release that names a local
 * file; WriteRecord and WriteOffer encode it and replace the target through a temporary file.
 * ReadRelease checks what comes back, and KeptReleases, KeptRelease and Prune build on it. The
 * folder is read afresh on each call, so the files themselves are the state.
 */
#include "site_sync/site_folder.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "base/path.h"
#include "base/strings.h"
#include "channels/channels.h"
#include "installer_utils/cached_package.h"
#include "installer_utils/download_url.h"
#include "installer_utils/file_ops.h"
#include "updater/semver.h"

namespace site_sync {
namespace {

// The temporary name of a file being written; a reader never takes it for
// an offer, a record or a package.
constexpr const char* kTempSuffix = ".tmp";

// How long a file that a reader holds open is waited for: a desktop reads
// an offer or a record whole within moments.
constexpr std::chrono::seconds kOpenFileWaitBound{30};
// At this interval the 30-second bound allows about 600 further tries.
constexpr std::chrono::milliseconds kOpenFileLookInterval{50};

// A path from UTF-8 text; a plain std::string would be read in the ANSI
// code page on Windows.
std::filesystem::path U8Path(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string U8Name(const std::filesystem::path& path) {
  const std::u8string name = path.filename().u8string();
  return std::string(name.begin(), name.end());
}

// Compares by version, not by text, so 1.10.0 sorts before 1.9.0. Equal versions give false, as
// std::sort requires.
bool NewerFirst(const Release& a, const Release& b) {
  return updater::CompareSemver("v" + a.Version(), "v" + b.Version()) > 0;
}

}  // namespace

// Title and version are left out: two releases count as the same package when file name, size and
// SHA-512 agree.
bool Release::SamePackage(const Release& other) const {
  return PackageFile() == other.PackageFile() && Entry().MsiSize == other.Entry().MsiSize &&
         Entry().MsiSha512 == other.Entry().MsiSha512;
}

// Copies field by field, so whatever else the offered entry carries is left behind. The download
// URL is replaced by the bare file name; size and SHA-512 stay for CheckPackage to compare.
Release ReleaseOf(const std::string& title, const channels::DesktopInstallerApp& offered,
                  const std::string& package_file) {
  channels::DesktopInstallerApp entry;
  entry.Platform = offered.Platform;
  entry.AppVersion = offered.AppVersion;
  entry.AppIconURL = offered.AppIconURL;
  entry.LaunchURL = offered.LaunchURL;
  entry.AppId = offered.AppId;
  entry.AppName = offered.AppName;
  entry.AppByline = offered.AppByline;
  entry.Architecture = offered.Architecture;
  entry.MsiDownloadUrl = package_file;
  entry.MsiSize = offered.MsiSize;
  entry.MsiSha512 = offered.MsiSha512;
  return Release{{title, "supported", {entry}}};
}

std::optional<std::string> PackageFileName(const channels::DesktopInstallerApp& offered) {
  std::optional<std::string> name = installer_utils::PackageOffer{offered.MsiDownloadUrl, "", 0, ""}.CacheName();
  if (!name || !installer_utils::IsPlainWindowsFileName(*name)) return std::nullopt;
  // Keeps versions apart when the vendor reuses one file name: "app.msi" at 1.2.3 becomes
  // "1.2.3-app.msi".
  if (name->find(offered.AppVersion) == std::string::npos) name = offered.AppVersion + "-" + *name;
  // Never one of the folder's own files.
  const std::string lower = base::AsciiLower(*name);
  if (lower == kOfferFileName || base::EndsWithIgnoringAsciiCase(lower, kRecordSuffix) ||
      base::EndsWithIgnoringAsciiCase(lower, kTempSuffix) || base::EndsWithIgnoringAsciiCase(lower, ".part")) {
    return std::nullopt;
  }
  // Checked again because the version, which also comes from the offered entry, may just have
  // become part of the name.
  if (!installer_utils::IsPlainWindowsFileName(*name)) return std::nullopt;
  return name;
}

std::string SiteFolder::FilePath(const std::string& name) const { return base::JoinPath(path_, name); }

// Tries a real two-byte write under the offer's temporary name, so an unwritable folder shows up
// at once while the current offer stays untouched.
base::Error SiteFolder::PrepareForWriting() const {
  if (base::Error err = installer_utils::MakeFolderWithParents(path_)) return err;
  installer_utils::OpenResult probe =
      installer_utils::CreateTruncate(FilePath(std::string(kOfferFileName) + kTempSuffix));
  if (probe.err) return probe.err;
  if (installer_utils::Writer::Result written = probe.file->Write("{}", 2); written.err) {
    probe.file->Remove();
    return written.err;
  }
  probe.file->Remove();
  return nullptr;
}

// Has three outcomes: a release; nothing with *err untouched when the file does not exist; nothing
// with *err set when it cannot be read or is malformed. The caller must pass in a null error to
// tell the last two apart.
std::optional<Release> SiteFolder::ReadRelease(const std::string& name, base::Error* err) const {
  installer_utils::SmallFileResult read =
      installer_utils::ReadSmallRegularFile(FilePath(name), channels::kMaxAnswerBytes);
  if (read.not_found) return std::nullopt;
  if (read.err) {
    // An open or read error names the path already; the size check does not.
    *err = base::As<installer_utils::PathError>(read.err) ? read.err : base::Wrapf(name, read.err);
    return std::nullopt;
  }
  Release release;
  if (base::Error decode = channels::DecodeResponse(read.bytes, release.answer)) {
    *err = base::Wrapf(name, decode);
    return std::nullopt;
  }
  if (release.answer.Apps.size() != 1 || release.PackageFile().empty()) {
    *err = base::NewError(name + ": not exactly one entry naming a package");
    return std::nullopt;
  }
  return release;
}

SiteFolder::Offer SiteFolder::ReadOffer() const {
  Offer offer;
  offer.release = ReadRelease(kOfferFileName, &offer.err);
  return offer;
}

std::vector<Release> SiteFolder::KeptReleases() const {
  std::vector<Release> kept;
  std::error_code error;
  // If the folder cannot be opened, the iterator starts at its end and the result is empty.
  for (const auto& item : std::filesystem::directory_iterator(U8Path(path_), error)) {
    const std::string name = U8Name(item.path());
    if (name == kOfferFileName || !base::EndsWithIgnoringAsciiCase(name, kRecordSuffix)) continue;
    base::Error err;
    // The error is dropped on purpose of the listing: one bad record does not hide the others.
    std::optional<Release> release = ReadRelease(name, &err);
    // A record is its package's only when named after it.
    if (release && release->PackageFile() + kRecordSuffix == name) kept.push_back(std::move(*release));
  }
  std::sort(kept.begin(), kept.end(), NewerFirst);
  return kept;
}

std::optional<Release> SiteFolder::KeptRelease(const std::string& version) const {
  for (Release& release : KeptReleases()) {
    if (release.Version() == version) return std::move(release);
  }
  return std::nullopt;
}

base::Error SiteFolder::CheckPackage(const Release& release) const {
  installer_utils::OpenInputResult opened = installer_utils::OpenRegularFileForReading(FilePath(release.PackageFile()));
  if (opened.not_found) return base::NewError("package " + release.PackageFile() + " is missing");
  if (opened.err) return opened.err;
  installer_utils::FileDigestResult digest = installer_utils::DigestOfFile(*opened.file);
  if (digest.err) return digest.err;
  // Size and digest come from the same pass; comparing the size first gives a truncated package
  // the more telling message.
  if (digest.bytes != release.Entry().MsiSize) {
    return base::NewError("package " + release.PackageFile() + " has " + std::to_string(digest.bytes) + " bytes, not " +
                          std::to_string(release.Entry().MsiSize));
  }
  if (digest.digest != release.Entry().MsiSha512) {
    return base::NewError("package " + release.PackageFile() + " does not have the recorded SHA-512");
  }
  return nullptr;
}

// A reader sees the old file or the new one, never a half-written one. The temporary file lies in
// the same folder, so the rename need not cross volumes, and it is removed if a step fails.
base::Error SiteFolder::WriteAtomically(const std::string& name, const std::string& bytes) const {
  installer_utils::OpenResult opened = installer_utils::CreateTruncate(FilePath(name + kTempSuffix));
  if (opened.err) return opened.err;
  if (installer_utils::Writer::Result written = opened.file->Write(bytes.data(), bytes.size()); written.err) {
    opened.file->Remove();
    return written.err;
  }
  if (base::Error err = RenameWhenLetGo(*opened.file, name)) {
    opened.file->Remove();
    return err;
  }
  return nullptr;
}

// Waits only while the target is open elsewhere; another error, or success, returns at once. When
// the time is up the last error goes to the caller, and the target keeps its old content.
base::Error SiteFolder::RenameWhenLetGo(installer_utils::OutputFile& file, const std::string& name) const {
  base::Error err = file.RenameTo(FilePath(name));
  if (!base::Is(err, installer_utils::errTargetOpenElsewhere)) return err;
  if (notice_) notice_(name + " is open elsewhere (a desktop reading it); waiting for it to be closed");
  // The steady clock keeps the bound true if the system time is changed meanwhile.
  const auto until = std::chrono::steady_clock::now() + kOpenFileWaitBound;
  while (base::Is(err, installer_utils::errTargetOpenElsewhere) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(kOpenFileLookInterval);
    err = file.RenameTo(FilePath(name));
  }
  return err;
}

base::Error SiteFolder::WriteRecord(const Release& release) const {
  channels::EncodeResult encoded = channels::EncodeResponse(release.answer);
  if (encoded.err) return encoded.err;
  return WriteAtomically(release.PackageFile() + kRecordSuffix, encoded.json + "\n");
}

base::Error SiteFolder::WriteOffer(const Release& release) const {
  channels::EncodeResult encoded = channels::EncodeResponse(release.answer);
  if (encoded.err) return encoded.err;
  return WriteAtomically(kOfferFileName, encoded.json + "\n");
}

// The list is newest first, so with keep = 2 and four releases, indexes 2 and 3 are candidates.
// The offered package is spared even there, so more than keep may remain.
std::vector<Release> SiteFolder::Prune(std::size_t keep, const std::string& offered_file) const {
  std::vector<Release> removed;
  std::vector<Release> kept = KeptReleases();
  for (std::size_t i = keep; i < kept.size(); ++i) {
    const Release& release = kept[i];
    if (release.PackageFile() == offered_file) continue;
    std::error_code error;
    // The package first: one that cannot be removed now (a reader holds it
    // on Windows) keeps its record, so a later run removes it.
    const std::filesystem::path package = U8Path(FilePath(release.PackageFile()));
    // remove also returns false for a package that is already gone; the exists check tells that
    // apart from a failed removal and lets the orphaned record go.
    if (!std::filesystem::remove(package, error) && std::filesystem::exists(package, error)) continue;
    std::filesystem::remove(U8Path(FilePath(release.PackageFile() + kRecordSuffix)), error);
    removed.push_back(release);
  }
  return removed;
}

}  // namespace site_sync
