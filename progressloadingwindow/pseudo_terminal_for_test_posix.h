// Test helper: standard error on a pseudo-terminal, so that what the
// terminal window draws can be read back.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace progressloadingwindow {

// Points standard error (or the descriptor `fd`) at a fresh pseudo-terminal
// for the life of the object and collects everything drawn on it.
class PseudoTerminalStderr {
 public:
  explicit PseudoTerminalStderr(unsigned short columns = 200, int fd = STDERR_FILENO) : fd_(fd) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(master_);
    unlockpt(master_);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    ioctl(master_, TIOCSWINSZ, &size);
    const int slave = open(ptsname(master_), O_RDWR | O_NOCTTY);
    saved_stderr_ = dup(fd_);
    dup2(slave, fd_);
    close(slave);
    reader_ = std::thread([this] { Read(); });
  }
  ~PseudoTerminalStderr() { Stop(); }

  // Restores standard error and returns what was drawn.
  std::string Stop() {
    if (saved_stderr_ >= 0) {
      dup2(saved_stderr_, fd_);
      close(saved_stderr_);
      saved_stderr_ = -1;
      reader_.join();
      close(master_);
    }
    std::lock_guard lock(mu_);
    return output_;
  }

  // Waits until `text` has been drawn.
  void WaitFor(const std::string& text) {
    std::unique_lock lock(mu_);
    drawn_.wait(lock, [&] { return output_.find(text) != std::string::npos || finished_; });
  }

 private:
  // Ends once no side holds the terminal open any more (read gives EIO).
  void Read() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(master_, buffer, sizeof(buffer));
      std::lock_guard lock(mu_);
      if (n <= 0) {
        finished_ = true;
        drawn_.notify_all();
        return;
      }
      output_.append(buffer, static_cast<std::size_t>(n));
      drawn_.notify_all();
    }
  }

  const int fd_;
  int master_ = -1;
  int saved_stderr_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable drawn_;
  std::string output_;
  bool finished_ = false;
};

}  // namespace progressloadingwindow
