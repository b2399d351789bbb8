#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "base/scoped_fd_posix.h"
#include "updater/install_record.h"

namespace updater {
namespace {

constexpr std::size_t kMaxRecordBytes = 4096;

// A file in the cache folder, which only its owner can write. It is
// replaced whole by a rename, so a reader never sees half a record, and a
// symbolic link at its place is never followed.
class FileStore final : public InstallStartStore {
 public:
  explicit FileStore(std::string path) : path_(std::move(path)) {}

  std::optional<InstallStart> Load() override {
    base::ScopedFd fd(open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::string text(kMaxRecordBytes, '\0');
    std::size_t size = 0;
    for (ssize_t n; size < text.size() && (n = read(fd.get(), text.data() + size, text.size() - size)) > 0;) {
      size += static_cast<std::size_t>(n);
    }
    text.resize(size);
    return ParseInstallStart(text);
  }

  void Save(const InstallStart& start) override {
    const std::string temporary = path_ + ".tmp";
    const std::string text = FormatInstallStart(start);
    bool written = false;
    {
      base::ScopedFd fd(open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (fd.get() < 0) return;
      written = write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    if (!written || std::rename(temporary.c_str(), path_.c_str()) != 0) unlink(temporary.c_str());
  }

 private:
  const std::string path_;
};

}  // namespace

std::unique_ptr<InstallStartStore> UserInstallStartStore(const std::string& cache_folder) {
  return std::make_unique<FileStore>(cache_folder + "/" + kInstallStartFileName);
}

}  // namespace updater
