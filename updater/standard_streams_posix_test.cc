// Standard streams prepared as main does it, each case in a child process.
#include "updater/standard_streams.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace updater {
namespace {

// A write to a pipe whose reader has gone fails instead of ending the process.
TEST(StandardStreamsDeathTest, WriteToAPipeWithoutReaderFails) {
  EXPECT_EXIT(
      {
        PrepareStandardStreams();
        int fds[2];
        if (pipe(fds) != 0) _exit(2);
        close(fds[0]);
        _exit(write(fds[1], "x", 1) == -1 && errno == EPIPE ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

// A standard descriptor closed at start does not hand its number to the next
// file opened, which would then receive the program's output lines.
TEST(StandardStreamsDeathTest, ClosedStandardDescriptorsAreNotReused) {
  for (int closed : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    EXPECT_EXIT(
        {
          close(closed);
          PrepareStandardStreams();
          const int opened = open("/dev/zero", O_RDONLY);
          const bool kept_open = fcntl(closed, F_GETFD) != -1;
          _exit(opened > STDERR_FILENO && kept_open ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "")
        << "descriptor " << closed;
  }
}

}  // namespace
}  // namespace updater
