/*
 * Reads a small file whole within a byte limit, and defines the two marker errors here once, since
 * callers compare them by identity. The limit is checked on the size at the open, then again on
 * each chunk.
 */
#include "installer_utils/file_ops.h"

namespace installer_utils {

const base::Error errInUseByAnotherDownload = base::NewError("in use by another download");
const base::Error errTargetOpenElsewhere = base::NewError("open elsewhere");

std::string PathError::Message() const { return Op + " " + Path + ": " + base::ErrorText(Err); }

SmallFileResult ReadSmallRegularFile(const std::string& path, std::size_t cap) {
  OpenInputResult opened = OpenRegularFileForReading(path);
  if (opened.err) return {"", opened.err, opened.not_found};
  const base::Error too_large = base::NewError("file larger than " + std::to_string(cap) + " bytes");
  if (opened.file->Size() > static_cast<std::int64_t>(cap)) return {"", too_large};
  SmallFileResult result;
  char buffer[32 * 1024];
  for (;;) {
    const InputFile::ReadResult chunk = opened.file->Read(buffer, sizeof buffer);
    if (chunk.err) return {"", chunk.err};
    if (chunk.bytes == 0) return result;
    // With a cap of 40000, a 30000-byte file that has grown to 50000 passes the first check but
    // fails here.
    if (result.bytes.size() + chunk.bytes > cap) return {"", too_large};
    result.bytes.append(buffer, chunk.bytes);
  }
}

}  // namespace installer_utils
