#include "installer_utils/cache_folder.h"

#include <utility>

#include "installer_utils/file_ops.h"

namespace installer_utils {
namespace {

// Written during start-up (or by a test's scope), before any download runs.
std::string localdataCacheFolder;

}  // namespace

void Init() {
  localdataCacheFolder = JoinPath(localAppDataBase(), kCacheFolderName);
  MakeFolderWithParents(localdataCacheFolder);
}

const std::string& LocaldataCacheFolder() { return localdataCacheFolder; }

ScopedCacheFolderForTesting::ScopedCacheFolderForTesting(std::string folder)
    : previous_(std::exchange(localdataCacheFolder, std::move(folder))) {}

ScopedCacheFolderForTesting::~ScopedCacheFolderForTesting() { localdataCacheFolder = std::move(previous_); }

}  // namespace installer_utils
