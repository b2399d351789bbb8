#include "installer_utils/cache_folder.h"

#include <optional>
#include <utility>
#include <vector>

#include "base/path.h"
#include "installer_utils/file_ops.h"
#include "installer_utils/machine_folder.h"
#include "windows_utils/run_elevation.h"

namespace installer_utils {
namespace {

// Written during start-up (or by a test's scope), before any download runs.
std::string localdataCacheFolder;
// False when there is no base folder to make the cache folder in.
bool folder_may_be_made = true;
// Set for an elevated run: the folders from the machine's application data
// folder down to the cache folder (machine_folder.h); empty otherwise.
std::vector<std::string> machine_chain;
bool elevated_run = false;
// What Init takes for windows_utils::RunIsElevated() while a test says so.
std::optional<bool> elevation_for_testing;

}  // namespace

void Init(FolderCreation creation) {
  elevated_run = elevation_for_testing.value_or(windows_utils::RunIsElevated());
  if (elevated_run) {
    // Never the user's own folder, even when the machine's cannot be had.
    machine_chain = MachineFolderChain(MachineDataBase());
    localdataCacheFolder = machine_chain.empty() ? "" : machine_chain.back();
    if (creation == FolderCreation::kNow) MakeCacheFolder();
    return;
  }
  const std::string base = localAppDataBase();
  localdataCacheFolder = base::JoinPath(base, kCacheFolderName);
#ifndef _WIN32
  // Nothing is made under the working directory; the download's open then
  // fails on the relative folder.
  folder_may_be_made = !base.empty();
#endif
  if (creation == FolderCreation::kNow) MakeCacheFolder();
}

bool ElevatedRun() { return elevated_run; }

void UseFolder(std::string folder) {
  localdataCacheFolder = std::move(folder);
  folder_may_be_made = false;
}

void MakeCacheFolder() {
  // A failure shows as the check's, before the first use.
  if (elevated_run) {
    MakeAdminOnlyFolders(machine_chain);
    return;
  }
  if (folder_may_be_made) MakeFolderWithParents(localdataCacheFolder);
}

const std::string& LocaldataCacheFolder() { return localdataCacheFolder; }

base::Error CheckCacheFolder() {
  if (elevated_run) return CheckAdminOnlyFolders(machine_chain);
  return CheckPrivateFolder(localdataCacheFolder);
}

bool MayHoldTheLog() { return !elevated_run || CheckCacheFolder() == nullptr; }

OpenResult OpenCacheFile(const std::string& path) {
  if (base::Error err = CheckCacheFolder()) {
    return {nullptr, std::make_shared<PathError>("open", path, err)};
  }
  return CreateTruncate(path);
}

ScopedCacheFolderForTesting::ScopedCacheFolderForTesting(std::string folder)
    : previous_(std::exchange(localdataCacheFolder, std::move(folder))),
      previous_elevated_run_(std::exchange(elevated_run, false)) {}

ScopedCacheFolderForTesting::~ScopedCacheFolderForTesting() {
  localdataCacheFolder = std::move(previous_);
  elevated_run = previous_elevated_run_;
}

ScopedElevationForTesting::ScopedElevationForTesting(bool elevated)
    : previous_(std::exchange(elevation_for_testing, elevated)) {}

ScopedElevationForTesting::~ScopedElevationForTesting() { elevation_for_testing = previous_; }

}  // namespace installer_utils
