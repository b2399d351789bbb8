// The download's thread refused by the kernel (a seccomp filter, as when the
// system is out of threads): the task fails as a download that cannot start,
// with exit status 1, or with -v with the failure in the window until it is
// closed; never an abort. Each run is a child process of its own, since the
// refusal cannot be undone.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "i18n/i18n.h"
#include "installer_utils/read_file_for_test.h"
#include "progressloadingwindow/pseudo_terminal_for_test_posix.h"
#include "testing/thread_refusal_posix.h"
#include "updater/fetch_installer.h"

namespace updater {
namespace {

constexpr char kFailureLine[] =
    "M Download failed: could not start a thread for the task: Resource temporarily unavailable\n";

struct RefusalCase {
  bool verbose;
  int exit_status;
};

TEST(TaskThreadFailureDeathTest, RefusedThreadIsTheDownloadsFailure) {
#if defined(__SANITIZE_THREAD__)
  // Under ctest this failed in the ThreadSanitizer build only (an extra line
  // in the child's output once, the child's alarm once) while it passes run
  // alone; the refusal of new threads also meets the sanitizer's runtime.
  GTEST_SKIP() << "not under ThreadSanitizer";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The death tests' children run this test again from the start: they
  // find the parent's file name in the environment they inherit.
  const std::string name = "qx_task_thread_refused_" + std::to_string(getpid()) + ".txt";
  setenv("QX_TEST_TASK_OUTPUT", (std::filesystem::temp_directory_path() / name).c_str(), 0);
  const std::string out = getenv("QX_TEST_TASK_OUTPUT");
  for (const RefusalCase& c : {RefusalCase{false, 1}, RefusalCase{true, 0}}) {
    SCOPED_TRACE(c.verbose ? "verbose" : "not verbose");
    std::filesystem::remove(out);
    EXPECT_EXIT(
        {
          alarm(30);
          setenv("QUARIX_INSTALLER_LOCALE", "en-US", 1);
          i18n::Init();
          // What the test program printed before (its "Running main()" line)
          // may still sit in stdout's buffer: out with it before the switch.
          std::fflush(stdout);
          const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
          if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(2);
          // Both helpers' threads start before the refusal: the terminal's
          // reader, and the user who closes the window once it shows the
          // failure.
          progressloadingwindow::PseudoTerminalStderr terminal;
          std::thread user([&terminal] {
            terminal.WaitFor("Failed to download installer.");
            kill(getpid(), SIGTERM);
          });
          user.detach();
          if (!testing_support::RefuseNewThreads()) _exit(3);
          channels::DesktopInstallerApp app;
          app.MsiDownloadUrl = "https://example.test/downloads/plugin.msi";
          RunInstallerUpdate(app, c.verbose);
          // Only with -v does the window stay until it is closed.
          const std::string drawn = terminal.Stop();
          _exit(drawn.find("Failed to download installer.\x1b[31m [error]") != std::string::npos ? 0 : 4);
        },
        ::testing::ExitedWithCode(c.exit_status), "");
    EXPECT_EQ(installer_utils::ReadFileForTest(out), kFailureLine);
  }
  std::filesystem::remove(out);
}

}  // namespace
}  // namespace updater
