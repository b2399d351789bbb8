// The few file-system operations the download needs, with one portable face:
// a write-only output file, remove, rename over an existing file, and
// creating a folder with its parents. Paths are UTF-8.
#pragma once

#include <cstddef>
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

// A file opened for writing only. Destroying it closes the handle.
class OutputFile : public Writer {
 public:
  // Closes now; the result is not reported (nothing the download could do).
  virtual void Close() = 0;
};

struct OpenResult {
  std::unique_ptr<OutputFile> file;  // set exactly when err is null
  base::Error err;                   // a PathError
};

// Opens `path` write-only, creating it (permission bits 0644 on POSIX) or
// truncating what is there.
OpenResult CreateTruncate(const std::string& path);

// Best effort: failures are dropped.
void RemoveFile(const std::string& path);

// Renames `from` to `to`, replacing a file already at `to`.
base::Error RenameReplacing(const std::string& from, const std::string& to);

// Creates `path` and any missing parents (0755 on POSIX).
base::Error MakeFolderWithParents(const std::string& path);

// `base` joined with `name` by the platform's separator; an empty base
// yields `name` alone.
std::string JoinPath(const std::string& base, const std::string& name);

}  // namespace installer_utils
