// The terminal stand-in for the window: "M" lines, the status line drawn on a
// real pseudo-terminal, and SIGINT/SIGTERM/SIGHUP as the close button.
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <locale.h>
#include <wchar.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "base/std_stream.h"
#include "i18n/i18n.h"
#include "progressloadingwindow/end_requests_posix.h"
#include "progressloadingwindow/progress_window.h"
#include "progressloadingwindow/pseudo_terminal_for_test_posix.h"
#include "progressloadingwindow/test_bound_for_test.h"
#include "testing/thread_refusal_posix.h"

namespace progressloadingwindow {
namespace {

using WindowPtr = std::shared_ptr<ProgressLoadingWindow>;

[[maybe_unused]] const bool kBounded = BoundEveryTest(std::chrono::seconds(90));

// The locale is negotiated once per process; the test pins it before that.
void InitLocalisation() {
  static std::once_flag once;
  std::call_once(once, [] {
    setenv("QUARIX_INSTALLER_LOCALE", "en-US", 1);
    i18n::Init();
  });
}

// The task's end once it has sent a close signal: it waits until the window
// has closed.
void WaitUntilClosed(const WindowPtr& window) {
  std::promise<void> closed;
  base::Context::Registration on_close = window->Context()->OnCancel([&closed] { closed.set_value(); });
  closed.get_future().wait();
}

// Runs `body` as the window's task, then "closes the window" with SIGTERM.
int RunWithWindow(const std::function<void(const WindowPtr&)>& body) {
  return ShowMainWindow([body](WindowPtr window) {
    body(window);
    kill(getpid(), SIGTERM);
    WaitUntilClosed(window);
  });
}

TEST(ProgressWindowPosix, LocalizedMessagesPrintMLines) {
  InitLocalisation();
  testing::internal::CaptureStdout();
  EXPECT_EQ(RunWithWindow([](const WindowPtr& window) {
              window->SetTitle("Quarix Meeting Notes VDI Plugin");
              window->SetMessage("plain text is not printed");
              window->SetLocalizedMessage("desktopWindowsInstaller.status.downloadPaused", std::nullopt);
              window->SetLocalizedMessage("desktopWindowsInstaller.status.downloadFailedHttp",
                                          checklist::ParamMap{{"statusCode", std::int64_t{503}}});
            }),
            0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "M Download paused\nM Download failed: server returned 503\n");
}

// The three close signals, sent to the process by the task, by a thread
// that ends at once, and by one that goes on sending.
struct CloseCase {
  const char* name;
  std::function<void()> send;
};

TEST(ProgressWindowPosix, CloseSignalEndsTheLoopWithoutWaitingForTheTask) {
  InitLocalisation();
  const CloseCase cases[] = {
      {"SIGTERM to the process", [] { kill(getpid(), SIGTERM); }},
      {"SIGINT to the process", [] { kill(getpid(), SIGINT); }},
      {"SIGHUP to the process", [] { kill(getpid(), SIGHUP); }},
      {"SIGTERM from a thread that ends at once", [] { std::thread([] { kill(getpid(), SIGTERM); }).detach(); }},
      {"SIGHUP from a thread that ends at once", [] { std::thread([] { kill(getpid(), SIGHUP); }).detach(); }},
  };
  for (const CloseCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<WindowPtr> window_seen;
    std::promise<void> loop_ended;
    std::promise<void> task_done;
    std::shared_future<void> loop_ended_future = loop_ended.get_future().share();

    const int exit_code = ShowMainWindow([&, loop_ended_future](WindowPtr window) {
      EXPECT_NE(window->Hwnd(), nullptr);
      EXPECT_FALSE(window->Context()->Done());
      window_seen.set_value(window);
      c.send();
      // Still running when ShowMainWindow returns: it must not wait for us.
      loop_ended_future.wait();

      EXPECT_EQ(window->Hwnd(), nullptr);
      window->SetTitle("after close");
      window->SetMessage("after close");
      window->SetProgressPercentage(40);
      window->SetProgressPercentage(-1);
      for (const char* state : {"", "InProgress", "Success", "Error", "Paused"}) window->SetState(state);
      EXPECT_EQ(window->Hwnd(), nullptr);
      task_done.set_value();
    });

    EXPECT_EQ(exit_code, 0);
    WindowPtr window = window_seen.get_future().get();
    EXPECT_TRUE(window->Context()->Done());
    EXPECT_TRUE(base::Is(window->Context()->Err(), base::Canceled()));
    loop_ended.set_value();
    task_done.get_future().wait();
  }
  // No handler was ever set: SIGTERM would now end the process, as before
  // the window, so only check its disposition.
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction now {};
    sigaction(signal, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << signal;
  }
}

TEST(ProgressWindowPosix, DrawsTheStatusLineOnATerminal) {
  InitLocalisation();
  PseudoTerminalStderr terminal;
  testing::internal::CaptureStdout();
  EXPECT_EQ(RunWithWindow([](const WindowPtr& window) {
              window->SetTitle("Quarix Meeting Notes VDI Plugin");
              window->SetState("InProgress");
              window->SetProgressPercentage(50);
              window->SetLocalizedMessage("desktopWindowsInstaller.status.downloadPaused", std::nullopt);
              window->SetState("Paused");
              window->SetMessage("failed for good");
              window->SetState("Error");
            }),
            0);
  testing::internal::GetCapturedStdout();
  const std::string drawn = terminal.Stop();

  // Half of the 24 cells filled, then the percentage.
  EXPECT_NE(drawn.find("Quarix Meeting Notes VDI Plugin [############------------]  50% Download paused"),
            std::string::npos)
      << drawn;
  EXPECT_NE(drawn.find("[paused]"), std::string::npos) << drawn;
  // "Error" fills the bar before it turns red: the first frame with the
  // error tag already shows the full bar.
  const std::string first_error_frame = "[########################] 100% \x1b[0mfailed for good\x1b[31m [error]";
  const std::size_t error_frame = drawn.find(first_error_frame);
  ASSERT_NE(error_frame, std::string::npos) << drawn;
  EXPECT_EQ(error_frame + first_error_frame.size(), drawn.find("[error]") + 7) << drawn;
  // Every redraw starts by wiping the line it replaces.
  EXPECT_EQ(drawn.rfind("\r\x1b[2K", 0), 0u) << drawn;
}

TEST(ProgressWindowPosix, MarqueeMovesWithoutFurtherCalls) {
  PseudoTerminalStderr terminal;
  EXPECT_EQ(RunWithWindow([&](const WindowPtr& window) {
              window->SetProgressPercentage(-1);
              // Nothing but the loop's own timer redraws from here on. The
              // block of six slides in at the left edge and moves right.
              terminal.WaitFor("Quarix [#-----------------------]");
              terminal.WaitFor("Quarix [-######-----------------]");
            }),
            0);
  const std::string drawn = terminal.Stop();
  EXPECT_NE(drawn.find("Quarix [-######-----------------]"), std::string::npos) << drawn;
}

// The columns a terminal gives UTF-8 text, by the C library's character
// tables (wide East Asian characters take two, combining marks none).
int TerminalWidth(const std::string& text) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  const locale_t previous = uselocale(utf8);
  std::mbstate_t state{};
  int width = 0;
  for (std::size_t i = 0; i < text.size();) {
    wchar_t c = 0;
    const std::size_t n = mbrtowc(&c, text.data() + i, text.size() - i, &state);
    if (n == 0 || n > text.size()) {
      width = 1000;  // not UTF-8: never fits
      break;
    }
    width += wcwidth(c) < 0 ? 1000 : wcwidth(c);
    i += n;
  }
  uselocale(previous);
  return width;
}

// What a frame shows: the frame without its colour changes.
std::string WithoutColour(std::string frame) {
  for (std::size_t at = frame.find("\x1b["); at != std::string::npos; at = frame.find("\x1b[", at)) {
    const std::size_t end = frame.find('m', at);
    if (end == std::string::npos) break;
    frame.erase(at, end + 1 - at);
  }
  return frame;
}

// A download in an 80-column terminal, in languages whose characters take
// two columns and in English: every frame of the status row fits the row,
// whatever the message; a line written to the terminal (the download's retry
// line) starts on a cleared row; control characters from a server reach the
// terminal only as visible text.
TEST(ProgressWindowPosix, StatusRowFitsANarrowTerminalAndStaysOutOfOtherLines) {
  InitLocalisation();
  constexpr int kColumns = 80;
  const std::string retry_line =
      "2026/12/15 13:00:00 download of  failed transiently (http error 503); retrying in 5s";
  for (const char* locale : {"ja-JP", "zh-CN", "ko-KR", "en-US"}) {
    SCOPED_TRACE(locale);
    PseudoTerminalStderr terminal(kColumns);
    testing::internal::CaptureStdout();
    const std::string p = "desktopWindowsInstaller.status.";
    EXPECT_EQ(RunWithWindow([&](const WindowPtr& window) {
                window->SetTitle("Quarix Meeting Notes VDI Plugin");
                window->SetProgressPercentage(-1);
                for (int mb = 0; mb <= 3226; mb += 1613) {
                  window->SetProgressPercentage(static_cast<std::int8_t>(mb * 100 / 3226));
                  window->SetMessage(i18n::Message(locale, p + "downloadProgress",
                                                   checklist::ParamMap{{"downloaded", mb}, {"total", 3226}}));
                }
                base::WriteLine(base::StdStream::kErr, retry_line);
                window->SetMessage(i18n::Message(locale, p + "downloadInterrupted", checklist::ParamMap{{"seconds", 45}}));
                window->SetState("Paused");
                window->SetMessage(i18n::Message(
                    locale, p + "downloadFailed",
                    checklist::ParamMap{{"error", std::string("\x1b]0;pwned\x07 \x1b[2J\xc2\x9b" "31m") +
                                                      std::string(200, 'x')}}));
                window->SetState("Error");
              }),
              0);
    testing::internal::GetCapturedStdout();
    const std::string drawn = terminal.Stop();

    // Frames run from a row clear to the next carriage return or line end.
    int frames = 0;
    const std::string clear = "\r\x1b[2K";
    for (std::size_t at = drawn.find(clear); at != std::string::npos; at = drawn.find(clear, at + 1)) {
      const std::size_t begin = at + clear.size();
      const std::size_t end = drawn.find_first_of("\r\n", begin);
      const std::string frame = WithoutColour(drawn.substr(begin, end - begin));
      if (frame.empty() || frame == retry_line) continue;
      ++frames;
      EXPECT_LT(TerminalWidth(frame), kColumns) << frame;
      EXPECT_EQ(frame.find_first_of("\x1b\x07"), std::string::npos) << frame;
      EXPECT_EQ(frame.find("\xc2\x9b"), std::string::npos) << frame;
    }
    EXPECT_GE(frames, 8) << drawn;
    // The message comes first: the whole progress text is on its row.
    const std::string progress = i18n::Message(locale, p + "downloadProgress",
                                               checklist::ParamMap{{"downloaded", 1613}, {"total", 3226}});
    EXPECT_NE(drawn.find(progress), std::string::npos) << drawn;
    // The server's controls are shown, not obeyed, as every shown text shows them.
    EXPECT_NE(drawn.find("\\x1B]0;pwned\\x07 \\x1B[2J\\u009B31m"), std::string::npos) << drawn;
    const std::size_t line = drawn.find(retry_line + "\r\n");
    ASSERT_NE(line, std::string::npos) << drawn;
    EXPECT_EQ(drawn.substr(line - clear.size(), clear.size()), clear) << drawn;
  }
}

// The task stuck in a write to standard output, a full pipe, while it holds
// the window: a close signal still ends the loop and ShowMainWindow returns.
// Runs in a child process, which an alarm ends should the loop hang.
TEST(ProgressWindowPosixDeathTest, CloseSignalEndsTheLoopWhileTheTaskIsStuckWriting) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(20);
        InitLocalisation();
        int fds[2];
        if (pipe(fds) != 0) _exit(2);
        const int capacity = fcntl(fds[1], F_GETPIPE_SZ);
        fcntl(fds[1], F_SETFL, O_NONBLOCK);
        const std::string filler(4096, 'f');
        while (write(fds[1], filler.data(), filler.size()) > 0) {
        }
        fcntl(fds[1], F_SETFL, 0);
        // Room for one page: the task's long line goes in part, then blocks.
        char room[4096];
        if (read(fds[0], room, sizeof room) != sizeof room) _exit(3);
        // Nothing buffered may be left for an exit-time flush into the full pipe.
        fflush(stdout);
        dup2(fds[1], STDOUT_FILENO);
        std::thread closer([read_end = fds[0], capacity] {
          // Full again: the task is inside its write, holding the window.
          for (int queued = 0; ioctl(read_end, FIONREAD, &queued) == 0 && queued < capacity;) usleep(1000);
          kill(getpid(), SIGTERM);
        });
        closer.detach();
        const int code = ShowMainWindow([](WindowPtr window) {
          window->SetLocalizedMessage("desktopWindowsInstaller.status.downloadFailed",
                                      checklist::ParamMap{{"error", std::string(100000, 'x')}});
        });
        _exit(code == 0 ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

// With no descriptor left for the window, SIGTERM still closes it.
TEST(ProgressWindowPosixDeathTest, CloseSignalWorksWithNoDescriptorLeft) {
#ifdef QX_UNDEFINED_SANITIZER
  // The sanitizer checks whether memory is readable by writing it into a pipe
  // of its own; with no descriptor left it reports every object as invalid.
  GTEST_SKIP() << "needs a descriptor table the undefined-behaviour sanitizer can work with";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(20);
        InitLocalisation();
        const int lowest_free = dup(STDIN_FILENO);
        close(lowest_free);
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(lowest_free);
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(2);
        const int code = ShowMainWindow([](WindowPtr window) {
          kill(getpid(), SIGTERM);
          WaitUntilClosed(window);
        });
        _exit(code == 0 ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

// The task's thread refused by the kernel (a seccomp filter, as when the
// system is out of threads): the window stays and shows the failure, or the
// caller's own handling runs instead, on the window's thread; the loop runs
// as usual and a close ends it. Never an abort.
TEST(ProgressWindowPosixDeathTest, TaskThatCannotStartIsTheTasksFailure) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const bool own_handling : {false, true}) {
    SCOPED_TRACE(own_handling ? "the caller's handling" : "the window's own");
    EXPECT_EXIT(
        {
          alarm(20);
          InitLocalisation();
          // The terminal's reader and the user who closes the window once
          // it shows the failure start before the refusal.
          PseudoTerminalStderr terminal;
          std::thread user([&terminal] {
            terminal.WaitFor("[error]");
            kill(getpid(), SIGTERM);
          });
          user.detach();
          if (!testing_support::RefuseNewThreads()) _exit(2);
          WindowOptions options;
          bool handled_on_the_loops_thread = false;
          const pthread_t loop = pthread_self();
          if (own_handling) {
            options.task_not_started = [&](const WindowPtr& window, const base::Error& err) {
              handled_on_the_loops_thread = pthread_equal(loop, pthread_self()) && window->Hwnd() != nullptr;
              window->SetMessage("own: " + base::ErrorText(err));
              window->SetState("Error");
            };
          }
          bool task_ran = false;
          const int code = ShowMainWindow([&](WindowPtr) { task_ran = true; }, options);
          const std::string drawn = terminal.Stop();
          const std::string shown = std::string(own_handling ? "own: " : "") +
                                    "could not start a thread for the task: Resource temporarily unavailable";
          if (code != 0 || task_ran || own_handling != handled_on_the_loops_thread) _exit(3);
          _exit(drawn.find(shown + "\x1b[31m [error]") != std::string::npos ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// For a caller that ends the process once the window has closed: close
// signals that follow the first one, sent to the process without a pause
// while the window closes and afterwards, change nothing.
TEST(ProgressWindowPosixDeathTest, LaterCloseSignalsChangeNothingWhenTheProcessEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(20);
        InitLocalisation();
        std::atomic<bool> window_open{false};
        std::atomic<bool> returned{false};
        std::atomic<int> sent_after_return{0};
        std::thread closer([&] {
          while (!window_open) std::this_thread::yield();
          for (int sent = 0; sent_after_return < 1000; ++sent) {
            kill(getpid(), sent % 3 == 0 ? SIGTERM : sent % 3 == 1 ? SIGINT : SIGHUP);
            if (returned) ++sent_after_return;
          }
        });
        WindowOptions options;
        options.process_ends_after_close = true;
        const int code = ShowMainWindow([&](WindowPtr) { window_open = true; }, options);
        returned = true;
        // Still here after a thousand more.
        closer.join();
        bool ignored = true;
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
          struct sigaction now {};
          sigaction(signal, nullptr, &now);
          ignored = ignored && now.sa_handler == SIG_IGN;
        }
        _exit(code == 0 && ignored ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

// With no window open, a request to end the process goes to the handler
// given for that time (the updater ends the run there, with its outcome), or
// without one ends the process as the signal does by default.
TEST(EndRequestsDeathTest, BeforeAWindowTheHandlerOrTheSignalsOwnEffect) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    EXPECT_EXIT(
        {
          alarm(20);
          WatchEndRequests([](int taken) { _exit(100 + taken); });
          // From a thread that ends at once.
          std::thread([signal] { kill(getpid(), signal); }).detach();
          for (;;) pause();
        },
        ::testing::ExitedWithCode(100 + signal), "");
    EXPECT_EXIT(
        {
          alarm(20);
          WatchEndRequests(nullptr);
          std::thread([signal] { kill(getpid(), signal); }).detach();
          for (;;) pause();
        },
        ::testing::KilledBySignal(signal), "");
  }
}

}  // namespace
}  // namespace progressloadingwindow
