#include "installer_utils/unfinished_downloads.h"

#include <mutex>
#include <set>

#include "base/context.h"

namespace installer_utils {
namespace {

// Held around the list and the file-system steps that change a file's place
// on it (make, rename, remove), never across a read or a write of the
// download, so the ending thread cannot wait on a blocked task.
std::mutex list_mu;
std::set<UnfinishedDownload*>& List() {
  static auto* list = new std::set<UnfinishedDownload*>;
  return *list;
}
bool process_ending = false;

}  // namespace

UnfinishedDownload::UnfinishedDownload(std::unique_ptr<OutputFile> file) : file_(std::move(file)) {}

UnfinishedDownload::Opened UnfinishedDownload::Open(const std::string& path, const Opener& open) {
  std::lock_guard lock(list_mu);
  if (process_ending) return {nullptr, base::Canceled()};
  OpenResult opened = open(path);
  if (opened.err) return {nullptr, opened.err};
  std::unique_ptr<UnfinishedDownload> download(new UnfinishedDownload(std::move(opened.file)));
  List().insert(download.get());
  download->listed_ = true;
  return {std::move(download), nullptr};
}

UnfinishedDownload::~UnfinishedDownload() {
  if (!finished_) Remove();
}

base::Error UnfinishedDownload::RenameTo(const std::string& to) {
  std::lock_guard lock(list_mu);
  // The process's end has removed the file: its name may be another
  // instance's file by now.
  if (!listed_) return base::Canceled();
  if (base::Error err = file_->RenameTo(to)) return err;
  List().erase(this);
  listed_ = false;
  finished_ = true;
  return nullptr;
}

void UnfinishedDownload::Remove() {
  std::lock_guard lock(list_mu);
  if (finished_) return;
  // Once taken off the list by the process's end, the file is marked already;
  // OutputFile removes it only once, and only while its path still names it.
  file_->Remove();
  if (listed_) List().erase(this);
  listed_ = false;
  finished_ = true;
}

void RemoveUnfinishedDownloads() {
  std::lock_guard lock(list_mu);
  process_ending = true;
  // Every listed file is still open: its holder takes it off the list in the
  // same step as it closes it. On Windows only its own handle can remove it
  // (it shares no deletion).
  for (UnfinishedDownload* download : List()) {
    download->file_->MarkForRemoval();
    download->listed_ = false;
  }
  List().clear();
}

void ResetUnfinishedDownloadsForTesting() {
  std::lock_guard lock(list_mu);
  process_ending = false;
}

}  // namespace installer_utils
