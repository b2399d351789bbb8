/*
 * Opens a regular file on POSIX and reads it through its descriptor. OpenRegularFileForReading
 * judges what it has opened and passes the descriptor to PosixInputFile, which closes it when
 * destroyed.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "installer_utils/cached_package.h"

namespace installer_utils {
namespace {

class PosixInputFile final : public InputFile {
 public:
  PosixInputFile(int fd, std::int64_t size) : fd_(fd), size_(size) {}
  ~PosixInputFile() override { close(fd_); }
  PosixInputFile(const PosixInputFile&) = delete;
  PosixInputFile& operator=(const PosixInputFile&) = delete;

  Result Read(char* buffer, std::size_t size) override {
    // Only a read interrupted by a signal is repeated. Fewer bytes than asked for are passed on as
    // they are, and 0 bytes without an error is the end of the file.
    for (;;) {
      const ssize_t n = read(fd_, buffer, size);
      if (n >= 0) return {static_cast<std::size_t>(n), nullptr};
      if (errno != EINTR) return {0, base::NewError(std::string("read: ") + std::strerror(errno))};
    }
  }
  std::int64_t Size() const override { return size_; }

 private:
  const int fd_;
  const std::int64_t size_;
};

}  // namespace

OpenInputResult OpenRegularFileForReading(const std::string& path) {
  // No link is followed, and a FIFO at the place does not block the open.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {nullptr, base::NewError("open " + path + ": " + std::strerror(errno))};
  struct stat st {};
  // The descriptor is examined, not the path, so replacing the file after the open cannot change
  // the answer.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return {nullptr, base::NewError("open " + path + ": not a regular file")};
  }
  return {std::make_unique<PosixInputFile>(fd, static_cast<std::int64_t>(st.st_size)), nullptr};
}

}  // namespace installer_utils
