// A package that an earlier run saved in the cache folder under its final
// name, and that this run may install again without a request: only a
// regular file (no link, no reparse point) whose size and SHA-512 equal the
// offered ones. Nothing is reused without an offered digest.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "checklist/run_step.h"
#include "installer_utils/download_once.h"
#include "installer_utils/file_ops.h"

namespace installer_utils {

// The SHA-512 of the file's bytes in standard base64, read in large blocks.
struct FileDigestResult {
  std::string digest;
  std::int64_t bytes = 0;
  base::Error err;
};
FileDigestResult DigestOfFile(InputFile& file);

// When the final file for `url` (or `file_name`) in the cache folder
// matches `expected_size` (when above 0) and `expected_digest`: reports the
// usual steps of a saved download through `step` (in progress, the whole
// size, saved, success) and returns it with source kSourceCache. Nothing,
// and no report, otherwise: the download then runs as it would have.
std::optional<DownloadResult> ReuseCachedPackage(const std::string& url, const std::string& file_name,
                                                 std::int64_t expected_size, const std::string& expected_digest,
                                                 checklist::RunStep& step);

}  // namespace installer_utils
