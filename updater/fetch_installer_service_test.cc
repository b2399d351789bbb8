// The installer task with the real window and the real download against the
// HTTPS test service; only the installer start and the process exit are
// recorded instead of done.
#include "updater/fetch_installer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "i18n/i18n.h"
#include "installer_utils/cache_folder.h"
#include "progressloadingwindow/test_bound_for_test.h"
#include "testing/test_service.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace updater {
namespace {

using WindowPtr = std::shared_ptr<progressloadingwindow::ProgressLoadingWindow>;
namespace fs = std::filesystem;

[[maybe_unused]] const bool kBounded = progressloadingwindow::BoundEveryTest(std::chrono::seconds(120));

void InitLocalisation() {
  static std::once_flag once;
  std::call_once(once, [] {
#ifdef _WIN32
    SetEnvironmentVariableW(L"QUARIX_INSTALLER_LOCALE", L"en-US");
#else
    setenv("QUARIX_INSTALLER_LOCALE", "en-US", 1);
#endif
    i18n::Init();
  });
}

// The ways a window is closed from outside: by the user, and by the end of
// the session or of the terminal.
struct Close {
  const char* name;
  void (*send)(const WindowPtr& window);
};
const Close kCloses[] = {
#ifdef _WIN32
    {"WM_CLOSE", [](const WindowPtr& window) { PostMessageW(window->Hwnd(), WM_CLOSE, 0, 0); }},
    {"logoff",
     [](const WindowPtr& window) {
       PostMessageW(window->Hwnd(), WM_ENDSESSION, TRUE, static_cast<LPARAM>(ENDSESSION_LOGOFF));
     }},
#else
    {"SIGTERM", [](const WindowPtr&) { kill(getpid(), SIGTERM); }},
    {"SIGINT", [](const WindowPtr&) { kill(getpid(), SIGINT); }},
    {"SIGHUP", [](const WindowPtr&) { kill(getpid(), SIGHUP); }},
#endif
};

// Closes the window, as the user does unless told otherwise, and waits until
// its message loop has ended and its Context is cancelled.
void CloseWindow(const WindowPtr& window, const Close& close = kCloses[0]) {
  close.send(window);
  while (!window->Context()->WaitFor(std::chrono::seconds(10))) {
  }
}

// What the task asked the world to do.
struct Recorded {
  std::mutex mu;
  std::vector<std::string> started;
  std::vector<int> exits;
};

FetchEnvironment RecordingEnvironment(Recorded& recorded, bool start_fails) {
  FetchEnvironment env = DefaultFetchEnvironment();  // the real download
  env.start = [&recorded, start_fails](const std::string& program, const std::vector<std::string>& arguments) {
    std::lock_guard lock(recorded.mu);
    recorded.started.push_back(program + " " + arguments.at(0) + " " + arguments.at(1));
    return start_fails ? base::NewError("not started") : nullptr;
  };
  env.exit_process = [&recorded](int status) {
    std::lock_guard lock(recorded.mu);
    recorded.exits.push_back(status);
  };
  return env;
}

class FetchInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitLocalisation();
    base_url_ = testing_support::ServiceUrl("QX_TEST_URL");
    ASSERT_FALSE(base_url_.empty());
    folder_ = fs::temp_directory_path() / "qx_fetch_installer";
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    cache_ = std::make_unique<installer_utils::ScopedCacheFolderForTesting>(folder_.string());
  }
  void TearDown() override {
    cache_.reset();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Runs the task beside a real window; `close_first` closes the window
  // before the task starts its work. Returns once the task has returned.
  void RunTask(const channels::DesktopInstallerApp& app, bool verbose, bool close_first,
               const FetchEnvironment& env, const Close& close = kCloses[0]) {
    std::promise<void> task_done;
    progressloadingwindow::ShowMainWindow([&](WindowPtr window) {
      if (close_first) CloseWindow(window, close);
      fetchInstaller(window, app, verbose, env);
      // A task that ended the process for real never gets here; the
      // recording one does, and closes the window as the process end would.
      if (!close_first && !window->Context()->Done()) CloseWindow(window);
      task_done.set_value();
    });
    task_done.get_future().wait();
  }

  channels::DesktopInstallerApp App(const std::string& query, std::int64_t size) const {
    channels::DesktopInstallerApp app;
    app.MsiDownloadUrl = base_url_ + "/pkgs/task.msi?" + query + "&tag=" + testing_support::UniqueTag("fetch");
    app.MsiSize = size;
    return app;
  }

  std::string base_url_;
  fs::path folder_;
  std::unique_ptr<installer_utils::ScopedCacheFolderForTesting> cache_;
};

// The task's own endings while the window is open.
TEST_F(FetchInstallerTest, EndingsWhileTheWindowIsOpen) {
  struct Case {
    std::string what;
    std::string query;
    bool verbose;
    bool start_fails;
    std::vector<int> exits;
    std::size_t starts;
  } cases[] = {
      {"installed", "size=1000", false, false, {0}, 1},
      {"installed, verbose", "size=1000", true, false, {0}, 1},
      {"installer not started", "size=1000", false, true, {1}, 1},
      {"installer not started, verbose: left on screen", "size=1000", true, true, {}, 1},
      {"three failed passes", "status=404", false, false, {1}, 0},
      {"three failed passes, verbose: left on screen", "status=404", true, false, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recorded recorded;
    RunTask(App(c.query, 1000), c.verbose, /*close_first=*/false, RecordingEnvironment(recorded, c.start_fails));
    EXPECT_EQ(recorded.exits, c.exits);
    EXPECT_EQ(recorded.started.size(), c.starts);
  }
}

// Closing the window while the task runs ends the process with status 0 on
// the main thread: the cancelled passes end at once, and the task's own
// ending (status 1, or the error left on screen) must not take effect.
TEST_F(FetchInstallerTest, ClosedWindowLeavesTheEndingToTheMainThread) {
  for (const Close& close : kCloses) {
    for (bool verbose : {false, true}) {
      SCOPED_TRACE(std::string(close.name) + (verbose ? ", verbose" : ", not verbose"));
      Recorded recorded;
      RunTask(App("size=1000", 1000), verbose, /*close_first=*/true, RecordingEnvironment(recorded, false), close);
      EXPECT_EQ(recorded.exits, std::vector<int>{});
      EXPECT_EQ(recorded.started, std::vector<std::string>{});
    }
  }
}

}  // namespace
}  // namespace updater
