#include "installer_utils/unfinished_downloads.h"

#include <mutex>
#include <set>

#include "installer_utils/file_ops.h"

namespace installer_utils {
namespace {

// Held only around the list itself, never across a read or a write of the
// download, so the ending thread cannot wait on a blocked task.
std::mutex list_mu;
std::multiset<std::string>& List() {
  static auto* list = new std::multiset<std::string>;
  return *list;
}
bool process_ending = false;

}  // namespace

UnfinishedDownload::UnfinishedDownload(std::string path) : path_(std::move(path)) {
  std::lock_guard lock(list_mu);
  if (process_ending) return;
  List().insert(path_);
  held_ = true;
}

UnfinishedDownload::~UnfinishedDownload() {
  if (!held_) return;
  std::lock_guard lock(list_mu);
  auto found = List().find(path_);
  if (found != List().end()) List().erase(found);
}

void RemoveUnfinishedDownloads() {
  std::lock_guard lock(list_mu);
  process_ending = true;
  // Removing a file that its download renames or removes at the same moment
  // is harmless: the rename then fails, or the name is already gone.
  for (const std::string& path : List()) RemoveFile(path);
  List().clear();
}

}  // namespace installer_utils
