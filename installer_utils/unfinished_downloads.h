// The temporary files that downloads are writing at this moment, so that a
// process ending without waiting for its download (the window was closed)
// still removes them: the task that writes one may be blocked in a read and
// never get to remove it itself.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "installer_utils/file_ops.h"

namespace installer_utils {

// A download's temporary file for its whole life: it is listed from the
// moment it is made until it is renamed or removed, so that the process's end
// (RemoveUnfinishedDownloads) finds it wherever the holder is. Making,
// renaming and removing the file each happen together with the list's change,
// as one step for the process's end; writes never wait for the list.
class UnfinishedDownload {
 public:
  using Opener = std::function<OpenResult(const std::string& path)>;
  struct Opened {
    std::unique_ptr<UnfinishedDownload> download;  // set exactly when err is null
    base::Error err;  // the opener's error, or base::Canceled() when the process is ending
  };

  // Makes the file at `path` with `open` (OpenCacheFile for the cache folder)
  // and lists it. Once the process's end has begun, nothing is made and the
  // result is base::Canceled().
  static Opened Open(const std::string& path, const Opener& open);

  // Removes the file unless it was renamed or removed already.
  ~UnfinishedDownload();
  UnfinishedDownload(const UnfinishedDownload&) = delete;
  UnfinishedDownload& operator=(const UnfinishedDownload&) = delete;

  // Where the download's bytes go.
  Writer& File() { return *file_; }

  // Gives the file the name `to` and takes it off the list (see
  // OutputFile::RenameTo). After the process's end has removed the file,
  // renames nothing and returns base::Canceled(). On failure the file stays
  // listed; Remove() or the destructor removes it.
  base::Error RenameTo(const std::string& to);

  // Removes the file and takes it off the list.
  void Remove();

 private:
  explicit UnfinishedDownload(std::unique_ptr<OutputFile> file);

  friend void RemoveUnfinishedDownloads();

  const std::unique_ptr<OutputFile> file_;
  // Whether the file is on the list; the list's lock guards it.
  bool listed_ = false;
  // Whether the holder has renamed or removed the file; the holder's alone.
  bool finished_ = false;
};

// Marks every listed file for removal (OutputFile::MarkForRemoval) and lets
// no new one be made. For the thread that ends the process while a download
// may still run: it waits at most for a file being made, renamed or removed
// at this moment, never for the download's reads or writes. A file still open
// is gone once the process has ended.
void RemoveUnfinishedDownloads();

// Lets a test process make files again after RemoveUnfinishedDownloads.
void ResetUnfinishedDownloadsForTesting();

}  // namespace installer_utils
