#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "installer_utils/file_ops.h"

namespace installer_utils {
namespace {

base::Error ErrnoError(int code) {
  char buffer[256];
  // The GNU strerror_r may return a static text instead of filling buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return base::NewError(text);
}

class PosixOutputFile final : public OutputFile {
 public:
  PosixOutputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixOutputFile() override { Close(); }

  Result Write(const char* data, std::size_t size) override {
    std::size_t done = 0;
    while (done < size) {
      ssize_t n = ::write(fd_, data + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        int code = n < 0 ? errno : ENOSPC;
        return {done, std::make_shared<PathError>("write", path_, ErrnoError(code))};
      }
      done += static_cast<std::size_t>(n);
    }
    return {done, nullptr};
  }

  void Close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

OpenResult CreateTruncate(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return {nullptr, std::make_shared<PathError>("open", path, ErrnoError(errno))};
  return {std::make_unique<PosixOutputFile>(fd, path), nullptr};
}

void RemoveFile(const std::string& path) { ::unlink(path.c_str()); }

base::Error RenameReplacing(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return nullptr;
  base::Error cause = ErrnoError(errno);
  return base::WrapWithText(cause, "rename " + from + " " + to + ": " + cause->Message());
}

base::Error MakeFolderWithParents(const std::string& path) {
  if (path.empty()) return nullptr;
  // Create each missing prefix in turn, like mkdir -p.
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    std::string prefix = path.substr(0, end);
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
      return std::make_shared<PathError>("mkdir", prefix, ErrnoError(errno));
    }
    if (end == std::string::npos) break;
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return std::make_shared<PathError>("mkdir", path, ErrnoError(ENOTDIR));
  }
  return nullptr;
}

}  // namespace installer_utils
