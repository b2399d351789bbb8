#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/own_file_posix.h"
#include "runlog/run_log.h"

namespace runlog {
namespace internal {
namespace {

class PosixLogFile final : public LogFile {
 public:
  explicit PosixLogFile(int fd) : fd_(fd) {}
  ~PosixLogFile() override { ::close(fd_); }
  PosixLogFile(const PosixLogFile&) = delete;
  PosixLogFile& operator=(const PosixLogFile&) = delete;

  void Append(std::string_view line) override {
    // One write: with O_APPEND the kernel places the whole line at the end
    // of the file at once. A short write is not continued, since the rest
    // could land after another writer's line.
    while (::write(fd_, line.data(), line.size()) < 0 && errno == EINTR) {
    }
  }

 private:
  const int fd_;
};

// Why open() refused what stands at the log's place; "" for any other
// failure (no folder, no right to write), which is no file to speak of.
std::string RefusedByOpen(int error) {
  if (error == ELOOP) return "is a symbolic link";
  // A folder, and a FIFO without a reader (O_NONBLOCK) or a device.
  if (error == EISDIR || error == ENXIO) return "is not a regular file";
  return "";
}

}  // namespace

extern const char* const kLineEnd = "\n";

OpenedLog OpenForAppend(const std::string& path) {
  // The log lives in the user's cache folder beside downloaded packages:
  // never follow a symbolic link planted there, and never block on a FIFO
  // (O_NONBLOCK only matters for such special files). Not inherited by the
  // installer.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return {nullptr, 0, RefusedByOpen(errno)};
  // Another name for the file (a hard link), another owner or another
  // writer would let the lines land in a file that someone else chose.
  const std::string refused = base::WhyNotOwnFile(fd);
  struct stat info {};
  if (!refused.empty() || ::fstat(fd, &info) != 0) {
    ::close(fd);
    return {nullptr, 0, refused.empty() ? "cannot be examined" : refused};
  }
  return {std::make_unique<PosixLogFile>(fd), static_cast<std::int64_t>(info.st_size), ""};
}

bool RenameReplacing(const std::string& from, const std::string& to) {
  // rename() moves a link itself, never its target, and replaces `to`.
  return std::rename(from.c_str(), to.c_str()) == 0;
}

std::uint64_t ProcessId() { return static_cast<std::uint64_t>(::getpid()); }

}  // namespace internal
}  // namespace runlog
