// The package the installer is started on, held from the check of its bytes
// to the installer's start: the handle its size and SHA-512 were checked
// through stays open, and on Windows it shares reading only, so nobody can
// write, replace or delete the file meanwhile (OpenRegularFileDenyingChanges).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "installer_utils/file_ops.h"

namespace installer_utils {

// The SHA-512 of the file's bytes in standard base64, read in large blocks.
struct FileDigestResult {
  std::string digest;
  std::int64_t bytes = 0;
  base::Error err;
};
FileDigestResult DigestOfFile(InputFile& file);

// Compared by identity: a file whose size or digest is not the one asked for.
extern const base::Error errPackageMismatch;  // "not the offered package"

class VerifiedPackage {
 public:
  VerifiedPackage(std::string path, std::unique_ptr<InputFile> held) : path_(std::move(path)), held_(std::move(held)) {}
  VerifiedPackage(const VerifiedPackage&) = delete;
  VerifiedPackage& operator=(const VerifiedPackage&) = delete;

  const std::string& Path() const { return path_; }
  std::int64_t Size() const { return held_->Size(); }

 private:
  std::string path_;
  // Closed with the last owner, in practice when the process ends right
  // after the installer's start.
  std::unique_ptr<InputFile> held_;
};

struct VerifyResult {
  std::shared_ptr<const VerifiedPackage> package;  // set exactly when err is null
  base::Error err;  // the open's PathError, or errPackageMismatch (wrapped), or a read's failure
  bool not_found = false;  // the file or its folder does not exist
  // The file was opened, passed `before_reading` and is not the package
  // asked for, or could not be read to its end.
  bool not_the_package = false;
};

// Opens `path` denying changes (OpenRegularFileDenyingChanges) and checks
// through that handle that it has `size` bytes (any when below 1) and,
// unless `digest` is empty, that SHA-512. `before_reading`, when given, is
// asked about the open file before a byte is read (a file that another user
// could change must not be hashed at all): its error ends the check.
using FileCheck = base::Error (*)(const InputFile& file);
VerifyResult VerifyPackage(const std::string& path, std::int64_t size, const std::string& digest,
                           FileCheck before_reading = nullptr);

}  // namespace installer_utils
