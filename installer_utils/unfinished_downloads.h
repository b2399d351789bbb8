// The temporary files that downloads are writing at this moment, so that a
// process ending without waiting for its download (the window was closed)
// still removes them: the task that writes one may be blocked in a read and
// never get to remove it itself.
#pragma once

#include "installer_utils/file_ops.h"

namespace installer_utils {

// Holds `file` in the list for its lifetime. Held() is false when the list
// was already emptied for the process's end: the caller then must not keep
// the file. The holder ends this (leaves the list) before it closes,
// renames or removes the file, and `file` outlives it.
class UnfinishedDownload {
 public:
  explicit UnfinishedDownload(OutputFile& file);
  ~UnfinishedDownload();
  UnfinishedDownload(const UnfinishedDownload&) = delete;
  UnfinishedDownload& operator=(const UnfinishedDownload&) = delete;

  bool Held() const { return held_; }

 private:
  OutputFile& file_;
  bool held_ = false;
};

// Marks every file in the list for removal (OutputFile::MarkForRemoval) and
// lets no new one in. For the thread that
// ends the process while a download may still run; it never waits for that
// download. A file still open is gone once the process has ended.
void RemoveUnfinishedDownloads();

}  // namespace installer_utils
