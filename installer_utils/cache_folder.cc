#include "installer_utils/cache_folder.h"

#include <utility>

#include "base/path.h"
#include "installer_utils/file_ops.h"

namespace installer_utils {
namespace {

// Written during start-up (or by a test's scope), before any download runs.
std::string localdataCacheFolder;
// False when there is no base folder to make the cache folder in.
bool folder_may_be_made = true;

}  // namespace

void Init(FolderCreation creation) {
  const std::string base = localAppDataBase();
  localdataCacheFolder = base::JoinPath(base, kCacheFolderName);
#ifndef _WIN32
  // Nothing is made under the working directory; the download's open then
  // fails on the relative folder.
  folder_may_be_made = !base.empty();
#endif
  if (creation == FolderCreation::kNow) MakeCacheFolder();
}

void UseFolder(std::string folder) {
  localdataCacheFolder = std::move(folder);
  folder_may_be_made = false;
}

void MakeCacheFolder() {
  if (folder_may_be_made) MakeFolderWithParents(localdataCacheFolder);
}

const std::string& LocaldataCacheFolder() { return localdataCacheFolder; }

base::Error CheckCacheFolder() { return CheckPrivateFolder(localdataCacheFolder); }

OpenResult OpenCacheFile(const std::string& path) {
  if (base::Error err = CheckCacheFolder()) {
    return {nullptr, std::make_shared<PathError>("open", path, err)};
  }
  return CreateTruncate(path);
}

ScopedCacheFolderForTesting::ScopedCacheFolderForTesting(std::string folder)
    : previous_(std::exchange(localdataCacheFolder, std::move(folder))) {}

ScopedCacheFolderForTesting::~ScopedCacheFolderForTesting() { localdataCacheFolder = std::move(previous_); }

}  // namespace installer_utils
