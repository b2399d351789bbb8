// The few file-system operations the download needs, with one portable face:
// a write-only output file that can be removed or renamed over an existing
// file while it is held, and creating a folder with its parents. Paths are UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"

namespace installer_utils {

// A failed operation on one path, as the file layer reports it: the
// operation ("open", "write", ...), the path and the system's cause. The
// download treats it as a failure of the disk, which another attempt will
// not cure.
class PathError final : public base::ErrorNode {
 public:
  PathError(std::string op, std::string path, base::Error err)
      : Op(std::move(op)), Path(std::move(path)), Err(std::move(err)) {}
  // "<op> <path>: <cause>"
  std::string Message() const override;
  base::Error Unwrap() const override { return Err; }

  const std::string Op;
  const std::string Path;
  const base::Error Err;
};

// The cause inside CreateTruncate's PathError when another writer (most
// often another run of the updater for the same user) holds the file.
// Compared by identity: it is no failure of the disk, and the package
// source chain waits for that writer instead (other_download.h).
extern const base::Error errInUseByAnotherDownload;  // "in use by another download"

// Inside OutputFile::RenameTo's error when the file to be replaced is open
// elsewhere (Windows: a reader's handle, even one that shares deletion,
// keeps a file from being replaced). A reader lets go within moments, so
// the rename is worth another try; never set on POSIX, where a rename
// replaces an open file.
extern const base::Error errTargetOpenElsewhere;

// The destination of a byte stream.
class Writer {
 public:
  virtual ~Writer() = default;
  struct Result {
    std::size_t written = 0;
    base::Error err;  // set whenever written < size
  };
  virtual Result Write(const char* data, std::size_t size) = 0;
};

// A file opened for writing only, held by one writer from open to close.
// Destroying it closes the handle.
class OutputFile : public Writer {
 public:
  // Closes now; the result is not reported (nothing the download could do).
  virtual void Close() = 0;
  // Gives the file the name `to`, replacing a file already there, while it is
  // still held, so that no other writer can slip in between the last check
  // of its bytes and the rename; then closes it. On failure the file stays
  // open and held under its old name. Fails without renaming anything once
  // the file is no longer at its path (removed by MarkForRemoval).
  virtual base::Error RenameTo(const std::string& to) = 0;
  // Best effort: removes the file while it is still held, then closes it.
  virtual void Remove() = 0;
  // Best effort, from a thread that ends the process while the holder may be
  // blocked elsewhere (never while the holder closes, renames or removes
  // the file): the file goes now (POSIX) or when its handle closes, at the
  // latest when the process ends (Windows, where nobody else can remove a
  // held file). Removes this file only, once: never another file that has
  // taken its name since (POSIX, where the name is freed at once).
  virtual void MarkForRemoval() = 0;
};

struct OpenResult {
  std::unique_ptr<OutputFile> file;  // set exactly when err is null
  base::Error err;                   // a PathError
};

// Opens `path` write-only for this writer alone, creating it (permission
// bits 0644 on POSIX) or emptying what is there. Another writer that holds
// the same file (a second instance of the program downloading the same
// name) makes the open fail, and its file is left as it is. On POSIX a
// symbolic link in the last path element is not followed.
OpenResult CreateTruncate(const std::string& path);

// A regular file opened for reading only. Destroying it closes the handle.
class InputFile {
 public:
  virtual ~InputFile() = default;
  // The file's size when it was opened.
  virtual std::int64_t Size() const = 0;
  struct ReadResult {
    std::size_t bytes = 0;  // 0 with no error: end of file
    base::Error err;        // a PathError
  };
  virtual ReadResult Read(char* buffer, std::size_t size) = 0;
  // Nil when nobody but the effective user can change the bytes this handle
  // reads: on POSIX a file owned by that user, writable by nobody else, with
  // exactly one link (no second name, perhaps outside a private folder, that
  // leads to the same bytes); checked on the handle itself, so a file swapped
  // in at the path after the open cannot pass. Always nil on Windows, where
  // the cache folder lies in the user's profile.
  virtual base::Error CheckPrivate() const = 0;
};

struct OpenInputResult {
  std::unique_ptr<InputFile> file;  // set exactly when err is null
  base::Error err;                  // a PathError
  bool not_found = false;           // the file or its folder does not exist
};

// Opens `path` for reading. A link or other reparse point in the last path
// element is refused, not followed, and so is anything but a regular file
// (a folder, a FIFO, a device; none of them blocks the open); the
// folders above it may be links (a DFS namespace is made of them). On
// Windows the handle shares reading and deletion.
OpenInputResult OpenRegularFileForReading(const std::string& path);

// A small file (an offer, a record) read whole through
// OpenRegularFileForReading; more than `cap` bytes, also once the file has
// grown after the open, is an error ("file larger than <cap> bytes").
struct SmallFileResult {
  std::string bytes;
  base::Error err;
  bool not_found = false;  // as OpenInputResult's
};
SmallFileResult ReadSmallRegularFile(const std::string& path, std::size_t cap);

// OpenRegularFileForReading, but on Windows nobody can write, truncate,
// rename, replace or delete the file while the handle is open (it shares
// reading only), and the open fails for sharing while another handle may
// write or delete it. The package the installer is started on is checked
// and held through such a handle. On POSIX no handle can deny that; there
// the folder's and the file's ownership checks keep other users out.
OpenInputResult OpenRegularFileDenyingChanges(const std::string& path);

// Whether a handle that shares no deletion holds `path` now, so that a
// rename over it fails (Windows); always false on POSIX, where a rename
// replaces a held file.
bool IsHeldAgainstDeletion(const std::string& path);

// What a look at a file that another writer may hold finds, without
// taking it: whether a writer holds it now and its size (0 when missing).
struct HeldFileState {
  bool held = false;
  std::int64_t size = 0;
};
HeldFileState LookAtHeldFile(const std::string& path);

// Nil when `folder` may hold the download's files: on POSIX an absolute
// path to a directory owned by the effective user and writable by nobody
// else (another user could swap the files between the checks and the
// install). Always nil on Windows, where the folder lies in the user's
// profile.
base::Error CheckPrivateFolder(const std::string& folder);

// Creates `path` and any missing parents (0755 on POSIX).
base::Error MakeFolderWithParents(const std::string& path);

}  // namespace installer_utils
