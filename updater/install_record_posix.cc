#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>

#include "base/own_file_posix.h"
#include "base/scoped_fd_posix.h"
#include "installer_utils/file_ops.h"
#include "updater/install_record.h"

namespace updater {
namespace {

constexpr std::size_t kMaxRecordBytes = 4096;

base::Error PathError(const std::string& path, const std::string& why) {
  return base::NewError(path + ": " + why);
}

base::Error ErrnoError(const std::string& path, int code) {
  return PathError(path, code == ELOOP ? "is a symbolic link" : std::generic_category().message(code));
}

// Opens `path` without following a link in its last element or waiting on
// a FIFO; what it finds there is checked by CheckOwnFile.
int OpenWithoutBlocking(const std::string& path, int flags) {
  return ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
}

// Nil when `fd` is the user's own file (base::WhyNotOwnFile): nobody else
// can have put it there or change it through another name.
base::Error CheckOwnFile(int fd, const std::string& path) {
  const std::string why = base::WhyNotOwnFile(fd);
  return why.empty() ? nullptr : PathError(path, why);
}

std::string ReadUpTo(int fd, std::size_t max) {
  std::string text(max, '\0');
  std::size_t size = 0;
  for (ssize_t n; size < text.size() && (n = ::read(fd, text.data() + size, text.size() - size)) != 0;) {
    if (n < 0 && errno != EINTR) break;
    if (n > 0) size += static_cast<std::size_t>(n);
  }
  text.resize(size);
  return text;
}

bool WriteAll(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return ::fsync(fd) == 0;
}

class FileLock final : public InstallStartPlace::Lock {
 public:
  explicit FileLock(int fd) : fd_(fd) {}  // closing the descriptor releases the lock
  int fd() const { return fd_.get(); }

 private:
  base::ScopedFd fd_;
};

// A file in the cache folder, which only its owner can write. It is
// replaced whole by a rename, so a reader never sees half a record, and
// anything at its place but the user's own regular file is neither read nor
// replaced. Runs that change it hold an flock on a lock file beside it.
class FilePlace final : public InstallStartPlace {
 public:
  explicit FilePlace(std::string folder)
      : folder_(std::move(folder)),
        record_(folder_ + "/" + kInstallStartFileName),
        lock_(folder_ + "/" + kInstallStartLockName) {}

  Locked TakeLock() override {
    if (base::Error err = installer_utils::CheckPrivateFolder(folder_)) return {nullptr, err};
    auto lock = std::make_unique<FileLock>(OpenWithoutBlocking(lock_, O_RDWR | O_CREAT));
    if (lock->fd() < 0) return {nullptr, ErrnoError(lock_, errno)};
    if (base::Error err = CheckOwnFile(lock->fd(), lock_)) return {nullptr, err};
    int taken = 0;
    do {
      taken = ::flock(lock->fd(), LOCK_EX);  // waits while another run holds it
    } while (taken != 0 && errno == EINTR);
    if (taken != 0) return {nullptr, ErrnoError(lock_, errno)};
    return {std::move(lock), nullptr};
  }

  Text Read() override {
    if (base::Error err = installer_utils::CheckPrivateFolder(folder_)) {
      return FolderMissing() ? Text::Of(std::nullopt) : Text::Refused(err);
    }
    base::ScopedFd fd(OpenWithoutBlocking(record_, O_RDONLY));
    if (fd.get() < 0) return errno == ENOENT ? Text::Of(std::nullopt) : Text::Refused(ErrnoError(record_, errno));
    if (base::Error err = CheckOwnFile(fd.get(), record_)) return Text::Refused(err);
    return Text::Of(ReadUpTo(fd.get(), kMaxRecordBytes));
  }

  // Each writer has a temporary of its own (made new, 0600), so no run can
  // truncate or mix into another's before the rename.
  void Write(const std::string& text) override {
    std::string temporary = record_ + ".XXXXXX";
    bool written = false;
    {
      base::ScopedFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
      if (fd.get() < 0) return;
      written = WriteAll(fd.get(), text);
    }
    if (!written || std::rename(temporary.c_str(), record_.c_str()) != 0) ::unlink(temporary.c_str());
  }

 private:
  // A cache folder not made yet (or none at all) holds no record.
  bool FolderMissing() const {
    struct stat info {};
    return folder_.empty() || (::stat(folder_.c_str(), &info) != 0 && errno == ENOENT);
  }

  const std::string folder_;
  const std::string record_;
  const std::string lock_;
};

}  // namespace

std::unique_ptr<InstallStartPlace> UserInstallStartPlace(const std::string& cache_folder) {
  return std::make_unique<FilePlace>(cache_folder);
}

}  // namespace updater
