/*
 * Checks a package through one open handle and passes that same handle on, so the bytes that were
 * hashed are the bytes the holder keeps. VerifyPackage goes from the cheap checks to the costly
 * one: the open, the caller's own check, the size, then DigestOfFile over the whole content. The
 * first failure ends it, and the file is given up with the local result.
 */
#include "installer_utils/verified_package.h"

#include <vector>

#include "installer_utils/base64.h"
#include "installer_utils/sha512.h"

namespace installer_utils {

const base::Error errPackageMismatch = base::NewError("not the offered package");

namespace {

// Large blocks keep reading and hashing at the digest's own speed.
constexpr std::size_t kReadBlockSize = 1 << 20;

}  // namespace

FileDigestResult DigestOfFile(InputFile& file) {
  NewSha512Result made = NewSha512();
  if (made.err) return {"", 0, made.err};
  std::vector<char> buffer(kReadBlockSize);
  std::int64_t total = 0;
  for (;;) {
    InputFile::ReadResult read = file.Read(buffer.data(), buffer.size());
    if (read.err) return {"", total, read.err};
    // No bytes and no error mean the end of the file; an empty file gets the digest of zero bytes.
    if (read.bytes == 0) break;
    made.hasher->Update(buffer.data(), read.bytes);
    total += static_cast<std::int64_t>(read.bytes);
  }
  Sha512SumResult sum = made.hasher->Sum();
  if (sum.err) return {"", total, sum.err};
  return {EncodeBase64(sum.digest), total, nullptr};
}

VerifyResult VerifyPackage(const std::string& path, std::int64_t size, const std::string& digest,
                           FileCheck before_reading) {
  OpenInputResult opened = OpenRegularFileDenyingChanges(path);
  if (opened.err) return {nullptr, opened.err, opened.not_found};
  if (before_reading) {
    // Leaves not_the_package false: the file was refused, not compared.
    if (base::Error err = before_reading(*opened.file)) return {nullptr, err};
  }
  auto mismatch = [&path](const std::string& what) {
    return VerifyResult{nullptr, base::WrapWithText(errPackageMismatch, path + ": " + what), false, true};
  };
  const std::int64_t held_size = opened.file->Size();
  if (size >= 1 && held_size != size) {
    return mismatch(std::to_string(held_size) + " bytes, not " + std::to_string(size));
  }
  if (!digest.empty()) {
    FileDigestResult read = DigestOfFile(*opened.file);
    if (read.err) return {nullptr, read.err, false, true};
    // Catches a file that grew or shrank after Size() was taken, even when the caller asked for no
    // particular size.
    if (read.bytes != held_size) return mismatch("its size changed while it was read");
    if (read.digest != digest) return mismatch("SHA-512 differs");
  }
  return {std::make_shared<const VerifiedPackage>(path, std::move(opened.file)), nullptr};
}

}  // namespace installer_utils
