#include "installer_utils/unfinished_downloads.h"

#include <mutex>
#include <set>

namespace installer_utils {
namespace {

// Held only around the list itself, never across a read or a write of the
// download, so the ending thread cannot wait on a blocked task.
std::mutex list_mu;
std::multiset<OutputFile*>& List() {
  static auto* list = new std::multiset<OutputFile*>;
  return *list;
}
bool process_ending = false;

}  // namespace

UnfinishedDownload::UnfinishedDownload(OutputFile& file) : file_(file) {
  std::lock_guard lock(list_mu);
  if (process_ending) return;
  List().insert(&file_);
  held_ = true;
}

UnfinishedDownload::~UnfinishedDownload() {
  if (!held_) return;
  std::lock_guard lock(list_mu);
  auto found = List().find(&file_);
  if (found != List().end()) List().erase(found);
}

void RemoveUnfinishedDownloads() {
  std::lock_guard lock(list_mu);
  process_ending = true;
  // A holder leaves the list before it closes, renames or removes its file,
  // so every file here is still open. On Windows only its own handle can
  // remove it (it shares no deletion).
  for (OutputFile* file : List()) file->MarkForRemoval();
  List().clear();
}

}  // namespace installer_utils
