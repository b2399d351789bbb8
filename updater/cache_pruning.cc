#include "updater/cache_pruning.h"

#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/path.h"
#include "base/strings.h"
#include "installer_utils/cache_folder.h"
#include "installer_utils/cached_package.h"
#include "installer_utils/download_url.h"
#include "installer_utils/file_ops.h"
#include "runlog/run_log.h"
#include "updater/semver.h"

namespace updater {
namespace {

// A download writes "<name>.part" and renames it only once checked: such a
// file may be another run's download in progress.
constexpr std::string_view kPartSuffix = ".part";

// The updater's own files beside the packages: never a package, whatever a
// record says.
bool IsOwnFile(std::string_view name) {
  const std::string lower = base::AsciiLower(name);
  const std::string rotated_log = std::string(runlog::kLogFileName) + runlog::kRotatedSuffix;
  const std::array<std::string_view, 4> own = {runlog::kLogFileName, rotated_log, kInstallStartFileName,
                                               kInstallStartLockName};
  for (std::string_view file : own) {
    if (lower == base::AsciiLower(file)) return true;
  }
  return false;
}

// A name a download can give a package in the cache folder (the last
// segment of a URL's path, FileNameFromUrl), and no file the updater keeps
// otherwise.
bool IsPackageName(const std::string& name) {
  return installer_utils::IsPlainWindowsFileName(name) && !base::EndsWithIgnoringAsciiCase(name, kPartSuffix) &&
         !IsOwnFile(name);
}

// Whether `installed` is at or above `version`, both valid versions.
bool InstalledAtOrAbove(const std::string& installed, const std::string& version) {
  const std::string a = "v" + installed;
  const std::string b = "v" + version;
  return IsValidSemver(a) && IsValidSemver(b) && CompareSemver(a, b) >= 0;
}

bool StartLongPast(std::int64_t started, std::int64_t now) {
  // A start in the future (a clock set back) is not known to be over.
  return started <= now && now - started >= kPruneAfterStartSeconds;
}

bool IsThisRunsPackage(const std::string& name, const std::optional<std::string>& this_runs) {
  return this_runs && base::AsciiLower(name) == base::AsciiLower(*this_runs);
}

// Nil when the file at `path` is a regular file of the user with exactly
// `digest` as its SHA-512; checked as a package to be reused is, before the
// file is removed. `gone` is set when there is no such file at all.
base::Error CheckSavedBytes(const std::string& path, const std::string& digest, bool* gone) {
  installer_utils::OpenInputResult opened = installer_utils::OpenRegularFileForReading(path);
  *gone = opened.not_found;
  if (opened.err) return opened.err;
  if (base::Error err = opened.file->CheckPrivate()) return err;
  installer_utils::FileDigestResult read = installer_utils::DigestOfFile(*opened.file);
  if (read.err) return read.err;
  if (read.digest != digest) return base::NewError("its SHA-512 is not the one recorded");
  return nullptr;
}

void Remove(const KnownPackage& package, const std::string& installed) {
  const std::string path = base::JoinPath(installer_utils::LocaldataCacheFolder(), package.name);
  bool gone = false;
  if (base::Error err = CheckSavedBytes(path, package.digest, &gone)) {
    if (!gone) runlog::Write("old package " + package.name + " left in the cache (" + base::ErrorText(err) + ")");
    return;
  }
  std::error_code error;
  std::filesystem::remove(std::filesystem::u8path(path), error);
  if (error) {
    runlog::Write("old package " + package.name + " not removed from the cache (" + error.message() + ")");
    return;
  }
  runlog::Write("removed old package " + package.name + " from the cache (version " + package.version +
                ", installed " + installed + ")");
}

}  // namespace

std::vector<KnownPackage> KnownPackagesOf(const std::optional<InstallStart>& record) {
  if (!record) return {};
  return {KnownPackage{record->package, record->version, record->digest, record->started}};
}

std::vector<KnownPackage> PackagesToPrune(const PruneInput& input) {
  std::vector<KnownPackage> prune;
  for (const KnownPackage& package : input.known) {
    if (!InstalledAtOrAbove(input.installed, package.version)) continue;
    if (package.digest.empty() || !StartLongPast(package.started, input.now)) continue;
    if (!IsPackageName(package.name) || IsThisRunsPackage(package.name, input.this_runs)) continue;
    prune.push_back(package);
  }
  return prune;
}

void PruneCachedPackages(const PruneInput& input) {
  const std::vector<KnownPackage> prune = PackagesToPrune(input);
  // In a folder others may write to, the bytes checked need not be the
  // file removed.
  if (prune.empty() || installer_utils::CheckCacheFolder()) return;
  for (const KnownPackage& package : prune) Remove(package, input.installed);
}

}  // namespace updater
