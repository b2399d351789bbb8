#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "installer_utils/file_ops.h"

#include "base/own_file_posix.h"
#include "base/scoped_fd_posix.h"

namespace installer_utils {
namespace {

base::Error ErrnoError(int code) {
  char buffer[256];
  // The GNU strerror_r may return a static text instead of filling buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return base::NewError(text);
}

base::Error RenameError(const std::string& from, const std::string& to, int code) {
  base::Error cause = ErrnoError(code);
  return base::WrapWithText(cause, "rename " + from + " " + to + ": " + cause->Message());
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
    if (fd_ >= 0) ::close(fd_);  // also releases the lock
    fd_ = -1;
  }

  // The lock stays on the file, whatever its name, until the descriptor is
  // closed; a writer that comes later finds no file at the old name.
  base::Error RenameTo(const std::string& to) override {
    if (!PathNamesThisFile()) {
      return base::NewError("rename " + path_ + " " + to + ": the path no longer names the file written");
    }
    if (::rename(path_.c_str(), to.c_str()) != 0) return RenameError(path_, to, errno);
    Close();
    return nullptr;
  }

  void Remove() override {
    MarkForRemoval();
    Close();
  }

  // There is no unlink by descriptor: the path is unlinked once, and only
  // while it still names this file. After that another instance may have
  // made a new file of the same name, which is not ours to remove.
  void MarkForRemoval() override {
    if (removed_ || fd_ < 0) return;
    removed_ = true;
    if (PathNamesThisFile()) ::unlink(path_.c_str());
  }

 private:
  // While the path names the file this descriptor holds, nobody that follows
  // the locking can put another file there: an open of the path gets this
  // file and finds it locked. So the check holds until the descriptor closes.
  bool PathNamesThisFile() const {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd_, &held) == 0 && ::lstat(path_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
  }

  int fd_;
  std::string path_;
  bool removed_ = false;
};

class PosixInputFile final : public InputFile {
 public:
  PosixInputFile(int fd, std::int64_t size, std::string path) : fd_(fd), size_(size), path_(std::move(path)) {}
  ~PosixInputFile() override { ::close(fd_); }
  PosixInputFile(const PosixInputFile&) = delete;
  PosixInputFile& operator=(const PosixInputFile&) = delete;

  std::int64_t Size() const override { return size_; }

  ReadResult Read(char* buffer, std::size_t size) override {
    for (;;) {
      ssize_t n = ::read(fd_, buffer, size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return {0, std::make_shared<PathError>("read", path_, ErrnoError(errno))};
      return {static_cast<std::size_t>(n), nullptr};
    }
  }

  base::Error CheckPrivate() const override {
    const std::string why = base::WhyNotOwnFile(fd_);
    return why.empty() ? nullptr : base::NewError("file " + path_ + " " + why);
  }
 private:
  int fd_;
  std::int64_t size_;
  std::string path_;
};

}  // namespace

OpenInputResult OpenRegularFileForReading(const std::string& path) {
  auto fail = [&path](int code, std::string why = "") {
    base::Error cause = why.empty() ? ErrnoError(code) : base::NewError(why);
    return OpenInputResult{nullptr, std::make_shared<PathError>("open", path, cause),
                           code == ENOENT || code == ENOTDIR};
  };
  // O_NOFOLLOW refuses a link in the last element; O_NONBLOCK keeps a FIFO
  // from blocking the open (the checks below then refuse it).
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return fail(ELOOP, "is a symbolic link");
    return fail(errno);
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int code = errno;
    ::close(fd);
    return fail(code);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    // The path exists: whatever errno holds from earlier calls says nothing here.
    return fail(0, "not a regular file");
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return {std::make_unique<PosixInputFile>(fd, static_cast<std::int64_t>(info.st_size), path), nullptr};
}

OpenInputResult OpenRegularFileDenyingChanges(const std::string& path) { return OpenRegularFileForReading(path); }

OpenResult CreateTruncate(const std::string& path) {
  auto fail = [&path](int code) {
    return OpenResult{nullptr, std::make_shared<PathError>("open", path, ErrnoError(code))};
  };
  // No O_TRUNC: the file is emptied only once this writer holds the lock, so
  // that the open cannot wipe another writer's bytes. O_NONBLOCK keeps a FIFO
  // planted at the path from blocking the open.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return fail(errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int code = errno;
    ::close(fd);
    if (code == EWOULDBLOCK) {
      return {nullptr, std::make_shared<PathError>("open", path, errInUseByAnotherDownload)};
    }
    return fail(code);
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || (S_ISREG(info.st_mode) && ::ftruncate(fd, 0) != 0)) {
    int code = errno;
    ::close(fd);
    return fail(code);
  }
  return {std::make_unique<PosixOutputFile>(fd, path), nullptr};
}

HeldFileState LookAtHeldFile(const std::string& path) {
  base::ScopedFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return {};
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  // A shared lock is refused exactly while a writer holds its exclusive
  // one; taken, it goes with the descriptor at once.
  const bool held = ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  return {held, static_cast<std::int64_t>(info.st_size)};
}

bool IsHeldAgainstDeletion(const std::string&) { return false; }

base::Error CheckPrivateFolder(const std::string& folder) {
  if (folder.empty() || folder[0] != '/') return base::NewError("no usable cache folder");
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return std::make_shared<PathError>("stat", folder, ErrnoError(errno));
  if (!S_ISDIR(info.st_mode)) return std::make_shared<PathError>("stat", folder, ErrnoError(ENOTDIR));
  if (info.st_uid != ::geteuid()) return base::NewError("cache folder " + folder + " is not owned by the user");
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return base::NewError("cache folder " + folder + " is writable by group or others");
  }
  return nullptr;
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
