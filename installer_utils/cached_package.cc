#include "installer_utils/cached_package.h"

#include <vector>

#include "installer_utils/base64.h"
#include "installer_utils/cache_folder.h"
#include "installer_utils/download_url.h"
#include "installer_utils/sha512.h"
#include "runlog/run_log.h"

namespace installer_utils {
namespace {

// Large blocks keep reading and hashing at the digest's own speed.
constexpr std::size_t kReadBlockSize = 1 << 20;
constexpr std::int64_t kMebibyte = 1024 * 1024;

}  // namespace

FileDigestResult DigestOfFile(InputFile& file) {
  NewSha512Result made = NewSha512();
  if (made.err) return {"", 0, made.err};
  std::vector<char> buffer(kReadBlockSize);
  std::int64_t total = 0;
  for (;;) {
    InputFile::ReadResult read = file.Read(buffer.data(), buffer.size());
    if (read.err) return {"", total, read.err};
    if (read.bytes == 0) break;
    made.hasher->Update(buffer.data(), read.bytes);
    total += static_cast<std::int64_t>(read.bytes);
  }
  Sha512SumResult sum = made.hasher->Sum();
  if (sum.err) return {"", total, sum.err};
  return {EncodeBase64(sum.digest), total, nullptr};
}

std::optional<DownloadResult> ReuseCachedPackage(const std::string& url, const std::string& file_name,
                                                 std::int64_t expected_size, const std::string& expected_digest,
                                                 checklist::RunStep& step) {
  if (expected_digest.empty()) return std::nullopt;
  std::optional<DownloadUrl> parsed = ParseDownloadUrl(url);
  std::optional<std::string> name = file_name.empty() && parsed ? FileNameFromUrl(*parsed) : file_name;
  if (!parsed || !name || parsed->scheme != "https") return std::nullopt;
  const std::string path = JoinPath(LocaldataCacheFolder(), *name);

  OpenInputResult opened = OpenRegularFileForReading(path);
  if (opened.err) return std::nullopt;
  const std::int64_t size = opened.file->Size();
  if (expected_size >= 1 && size != expected_size) return std::nullopt;
  FileDigestResult digest = DigestOfFile(*opened.file);
  if (digest.err || digest.bytes != size || digest.digest != expected_digest) return std::nullopt;

  runlog::Write("package " + *name + " reused from the cache (" + std::to_string(size) +
                " bytes, size and SHA-512 as offered)");
  step.SetState(checklist::kStepStateInProgress);
  if (expected_size >= 1) {
    step.SetProgressPercentage(100);
    step.SetLocalizedMessage(kMsgDownloadProgress,
                             checklist::ParamMap{{"downloaded", size / kMebibyte}, {"total", size / kMebibyte}});
  }
  step.SetLocalizedMessage(kMsgDownloadSaved, std::nullopt);
  step.SetState(checklist::kStepStateSuccess);
  return DownloadResult{path, 0, nullptr, kSourceCache};
}

}  // namespace installer_utils
