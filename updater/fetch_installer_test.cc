// The installer task as a table: the results of the download passes and of
// the installer start, the verbose switch and a window closed meanwhile,
// against the installer's arguments, the exit status and what the window
// shows last. The window is the real terminal one, drawn on a
// pseudo-terminal so its last frame can be read; the download passes, the
// installer start and the process exit go through the task's environment.
#include "updater/fetch_installer.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "i18n/i18n.h"
#include "progressloadingwindow/pseudo_terminal_for_test_posix.h"
#include "progressloadingwindow/test_bound_for_test.h"
#include "tracking/http_error.h"
#include "updater/run_outcome.h"

namespace updater {
namespace {

using progressloadingwindow::ProgressLoadingWindow;
using WindowPtr = std::shared_ptr<ProgressLoadingWindow>;

[[maybe_unused]] const bool kBounded = progressloadingwindow::BoundEveryTest(std::chrono::seconds(120));

// The last status line drawn, without colours: each frame starts by wiping
// the line it replaces.
std::string LastFrame(const std::string& drawn) {
  const std::string wipe = "\r\x1b[2K";
  std::string frame;
  for (std::size_t at = drawn.find(wipe); at != std::string::npos; at = drawn.find(wipe, at + 1)) {
    const std::size_t end = drawn.find(wipe, at + 1);
    std::string piece = drawn.substr(at + wipe.size(), end == std::string::npos ? end : end - at - wipe.size());
    while (!piece.empty() && (piece.back() == '\n' || piece.back() == '\r')) piece.pop_back();
    if (!piece.empty()) frame = piece;
  }
  std::string plain;
  for (std::size_t i = 0; i < frame.size(); ++i) {
    if (frame[i] == '\x1b') {
      while (i < frame.size() && frame[i] != 'm') ++i;
      continue;
    }
    plain += frame[i];
  }
  return plain;
}

enum class Pass {
  kSaved,         // the package is stored and checked
  kFailed,        // fails for good, after reporting it as the download does
  kClosesWindow,  // the user closes the window while it runs
};

constexpr char kSavedPath[] = "/home/some user/.cache/quarix-apps-installers/plugin.msi";

struct Case {
  const char* name;
  std::vector<Pass> passes;
  bool start_fails;
  bool verbose;
  // Expected:
  int passes_run;
  bool installer_started;
  std::optional<int> exit_status;
  std::string last_line;  // the end of the last frame; "" when the window was closed
  std::string outcome;    // the run's outcome once the process ends
  // The saved package's installation context and the run's elevation:
  installer_utils::InstallContext context = installer_utils::InstallContext::kUnknown;
  bool elevated = false;
  // Expected: the refused start is recorded for later runs.
  bool refusal_recorded = false;
};

constexpr char kThreeFailed[] = "download failed after 3 passes: http error 404: downloading "
                                "https://example.test/downloads/plugin.msi";
constexpr char kNotStarted[] = "installer could not be started: exec: \"msiexec\": executable file not found";
constexpr char kClosed[] = "window closed during the download";
constexpr char kPerMachine[] =
    "installer not started for 26.44.0: the package installs per machine and this run is not elevated";
constexpr auto kPerMachineContext = installer_utils::InstallContext::kPerMachine;
constexpr auto kPerUserContext = installer_utils::InstallContext::kPerUser;

const Case kCases[] = {
    {"first pass succeeds", {Pass::kSaved}, false, false, 1, true, 0, "Running installer and quitting...",
     "installer started for 26.44.0 (downloaded)"},
    {"first pass succeeds, verbose", {Pass::kSaved}, false, true, 1, true, 0, "Running installer and quitting...",
     "installer started for 26.44.0 (downloaded)"},
    {"a failed pass, then success", {Pass::kFailed, Pass::kSaved}, false, true, 2, true, 0,
     "Running installer and quitting...", "installer started for 26.44.0 (downloaded)"},
    {"the third pass succeeds", {Pass::kFailed, Pass::kFailed, Pass::kSaved}, false, false, 3, true, 0,
     "Running installer and quitting...", "installer started for 26.44.0 (downloaded)"},
    {"three failed passes", {Pass::kFailed, Pass::kFailed, Pass::kFailed}, false, false, 3, false, 1,
     "Download failed: server returned 404 [error]", kThreeFailed},
    {"three failed passes, verbose", {Pass::kFailed, Pass::kFailed, Pass::kFailed}, false, true, 3, false,
     std::nullopt, "Failed to download installer. [error]", kThreeFailed},
    {"the installer does not start", {Pass::kSaved}, true, false, 1, true, 1, "Running installer and quitting...",
     kNotStarted},
    {"the installer does not start, verbose", {Pass::kSaved}, true, true, 1, true, std::nullopt,
     "Failed to start installer. [error]", kNotStarted},
    {"window closed in the first pass", {Pass::kClosesWindow}, false, false, 3, false, std::nullopt, "", kClosed},
    {"window closed in the first pass, verbose", {Pass::kClosesWindow}, false, true, 3, false, std::nullopt, "",
     kClosed},
    {"window closed in the second pass, verbose", {Pass::kFailed, Pass::kClosesWindow}, false, true, 3, false,
     std::nullopt, "", kClosed},
    // Nothing on screen says the installer runs, and the run ends as a back-off does.
    {"a per-machine package, not elevated", {Pass::kSaved}, false, false, 1, false, 0, "", kPerMachine,
     kPerMachineContext, false, true},
    {"a per-machine package, not elevated, verbose", {Pass::kSaved}, false, true, 1, false, std::nullopt,
     "Version 26.44.0 installs for all users of this computer and must be installed by an administrator. [error]",
     kPerMachine, kPerMachineContext, false, true},
    {"a per-machine package, elevated", {Pass::kSaved}, false, false, 1, true, 0, "Running installer and quitting...",
     "installer started for 26.44.0 (downloaded)", kPerMachineContext, true, false},
    {"a per-user package, not elevated", {Pass::kSaved}, false, false, 1, true, 0, "Running installer and quitting...",
     "installer started for 26.44.0 (downloaded)", kPerUserContext, false, false},
};

// Waits until the window's loop has ended and cancelled the Context.
bool WaitUntilDone(const base::ContextPtr& ctx) {
  for (int i = 0; i < 10000 && !ctx->Done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return ctx->Done();
}

TEST(FetchInstallerTable, PassesInstallerStartAndEnding) {
  setenv("QUARIX_INSTALLER_LOCALE", "en-US", 1);
  i18n::Init();
  channels::DesktopInstallerApp app;
  app.AppVersion = "26.44.0";
  app.MsiDownloadUrl = "https://example.test/downloads/plugin.msi";
  app.MsiSize = 4096;
  app.MsiSha512 = "c2hhNTEy";

  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::mutex mu;  // the task's thread records, this thread reads afterwards
    int passes_run = 0;
    std::vector<std::vector<std::string>> starts;
    std::vector<int> exits;
    std::vector<std::string> refusals;  // the saved paths whose refusal was recorded

    FetchEnvironment env;
    env.read_context = [&](const std::string& saved_path) {
      EXPECT_EQ(saved_path, kSavedPath) << "read from the verified file";
      return installer_utils::PackageContext{c.context, "ALLUSERS=1, Word Count 2", nullptr};
    };
    env.elevated = c.elevated;
    env.record_refusal = [&](const channels::DesktopInstallerApp& refused, const std::string& saved_path) {
      std::lock_guard lock(mu);
      EXPECT_EQ(refused.AppVersion, app.AppVersion);
      refusals.push_back(saved_path);
    };
    env.download = [&](const base::ContextPtr& ctx, const installer_utils::PackageOffer& offer,
                       checklist::RunStep& step) {
      EXPECT_EQ(offer.url, app.MsiDownloadUrl);
      EXPECT_EQ(offer.file_name, "");
      EXPECT_EQ(offer.size, app.MsiSize);
      EXPECT_EQ(offer.digest, app.MsiSha512);
      int pass;
      {
        std::lock_guard lock(mu);
        pass = passes_run++;
      }
      installer_utils::DownloadResult result;
      // A download on a cancelled Context ends at once as paused.
      if (ctx->Done()) {
        result.err = ctx->Err();
        return result;
      }
      // Each pass reports as the download does: in progress, then its outcome.
      step.SetState(checklist::kStepStateInProgress);
      switch (pass < static_cast<int>(c.passes.size()) ? c.passes[pass] : Pass::kFailed) {
        case Pass::kSaved:
          step.SetLocalizedMessage("desktopWindowsInstaller.status.downloadSaved", std::nullopt);
          step.SetState(checklist::kStepStateSuccess);
          result.saved_path = kSavedPath;
          result.bytes_written = app.MsiSize;
          result.source = installer_utils::kSourceDownloaded;
          break;
        case Pass::kFailed:
          step.SetLocalizedMessage("desktopWindowsInstaller.status.downloadFailedHttp",
                                   checklist::ParamMap{{"statusCode", std::int64_t{404}}});
          step.SetState(checklist::kStepStateError);
          result.err = tracking::NewHTTPError(404, base::NewError("downloading " + offer.url));
          break;
        case Pass::kClosesWindow:
          kill(getpid(), SIGTERM);
          EXPECT_TRUE(WaitUntilDone(ctx));
          step.SetLocalizedMessage("desktopWindowsInstaller.status.downloadPaused", std::nullopt);
          step.SetState(checklist::kStepStatePaused);
          result.err = ctx->Err();
          break;
      }
      return result;
    };
    env.start = [&](const std::string& program, const std::vector<std::string>& arguments) -> base::Error {
      std::lock_guard lock(mu);
      std::vector<std::string> call{program};
      call.insert(call.end(), arguments.begin(), arguments.end());
      starts.push_back(call);
      return c.start_fails ? base::NewError("exec: \"msiexec\": executable file not found") : nullptr;
    };
    env.exit_process = [&](int status) {
      std::lock_guard lock(mu);
      exits.push_back(status);
    };

    ResetOutcomeForTesting();
    progressloadingwindow::PseudoTerminalStderr terminal;
    testing::internal::CaptureStdout();  // the download's "M" lines
    std::promise<void> task_done;
    const int loop_result = progressloadingwindow::ShowMainWindow([&](WindowPtr window) {
      fetchInstaller(window, app, c.verbose, env);
      // The real task has ended the process here or left the window open;
      // close it so that ShowMainWindow returns.
      if (window->Hwnd() != nullptr) kill(getpid(), SIGTERM);
      task_done.set_value();
    });
    task_done.get_future().wait();
    testing::internal::GetCapturedStdout();
    const std::string drawn = terminal.Stop();

    EXPECT_EQ(loop_result, 0);
    std::lock_guard lock(mu);
    EXPECT_EQ(passes_run, c.passes_run);
    if (c.installer_started) {
      EXPECT_EQ(starts, (std::vector<std::vector<std::string>>{{"msiexec", "/qn", "/i", kSavedPath}}));
    } else {
      EXPECT_TRUE(starts.empty());
    }
    EXPECT_EQ(exits, c.exit_status ? std::vector<int>{*c.exit_status} : std::vector<int>{});
    EXPECT_EQ(refusals, c.refusal_recorded ? std::vector<std::string>{kSavedPath} : std::vector<std::string>{});
    if (c.outcome != kClosed) {
      EXPECT_EQ(FinalOutcome().text, c.outcome);
    } else {
      // The task leaves the close to the hand-over, which records it.
      EXPECT_EQ(FinalOutcome().text, "ended early");
    }

    const std::string last = LastFrame(drawn);
    EXPECT_EQ(last.rfind("Quarix Meeting Notes VDI Plugin [", 0), 0u) << last;
    if (!c.last_line.empty()) {
      EXPECT_TRUE(last.size() >= c.last_line.size() &&
                  last.compare(last.size() - c.last_line.size(), std::string::npos, c.last_line) == 0)
          << "last frame: " << last;
    } else {
      // Nothing the task does after the close reaches the screen.
      EXPECT_EQ(drawn.find("Failed to download installer."), std::string::npos) << drawn;
      EXPECT_EQ(drawn.find("Running installer"), std::string::npos) << drawn;
    }
  }
}

}  // namespace
}  // namespace updater
