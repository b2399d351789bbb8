#include "updater/fetch_installer.h"

#include <mutex>

#include "installer_utils/installer_utils.h"
#include "installer_utils/package_mirrors.h"
#include "updater/install_history.h"
#include "updater/launcher.h"
#include "updater/output.h"
#include "updater/run_outcome.h"

namespace updater {

FetchEnvironment DefaultFetchEnvironment() {
  FetchEnvironment env;
  // One per run: it remembers that the mirrors were asked in an earlier pass.
  auto package = std::make_shared<installer_utils::PackageDownload>(installer_utils::ProcessPackageMirrors());
  env.download = [package](const base::ContextPtr& ctx, const installer_utils::PackageOffer& offer,
                           checklist::RunStep& step) { return package->Pass(ctx, offer, step); };
  env.start = [](const std::string& program, const std::vector<std::string>& arguments) {
    base::Error err = StartDetached(program, arguments);
    LogInstallerStart(program, arguments, err);
    return err;
  };
  env.record_start = [](const channels::DesktopInstallerApp& app, const std::string& saved_path) {
    UserInstallHistory().RecordStart(app.AppVersion, saved_path, app.MsiSha512);
  };
  // Ends every thread at once, the window's included; the installer runs on.
  env.exit_process = EndProcess;
  return env;
}

namespace {

using WindowPtr = std::shared_ptr<progressloadingwindow::ProgressLoadingWindow>;

// Taken by the task while it ends the process, and by the hand-over once
// the window has closed, so that the two endings never race: whichever
// comes first decides the exit status.
std::mutex process_ending;

// How the task ends: the exit status, the outcome, and what a verbose run
// leaves on screen when it is a failure.
struct TaskEnd {
  int status;
  Outcome outcome;
  std::string failure_message;
};

// The task's own ending, unless the window has closed: then the process is
// ending with status 0 on the main thread, and this ending must not take
// effect (with the window gone, a cancelled download ends every pass at
// once and would otherwise reach exit status 1 first).
class TaskEnding {
 public:
  TaskEnding(progressloadingwindow::ProgressLoadingWindow& window, const FetchEnvironment& env)
      : window_(window), env_(env) {}

  // A verbose run leaves its failure on screen, and the window's close then
  // ends the run with the failure's outcome; every other end ends the
  // process at once.
  void End(TaskEnd end, bool verbose) const {
    if (verbose && end.status != 0) {
      ShowError(end.failure_message, std::move(end.outcome));
    } else {
      Exit(end.status, std::move(end.outcome));
    }
  }

 private:
  // Ends the process with `status` and `outcome`; returns when the window
  // has closed (the run's outcome is then the close).
  void Exit(int status, Outcome outcome) const {
    std::lock_guard lock(process_ending);
    if (window_.Context()->Done()) return;
    RecordOutcome(std::move(outcome));
    env_.exit_process(status);
  }

  void ShowError(const std::string& message, Outcome outcome) const {
    if (window_.Context()->Done()) return;
    RecordOutcome(std::move(outcome));
    window_.SetMessage(message);
    window_.SetState(checklist::kStepStateError);
  }

  progressloadingwindow::ProgressLoadingWindow& window_;
  const FetchEnvironment& env_;
};

// Up to kDownloadPasses download passes, then the installer start.
TaskEnd DownloadAndStart(progressloadingwindow::ProgressLoadingWindow& window,
                         const channels::DesktopInstallerApp& app, const FetchEnvironment& env) {
  base::Error last_err;
  for (int pass = 0; pass < kDownloadPasses; ++pass) {
    installer_utils::DownloadResult download =
        env.download(window.Context(), {app.MsiDownloadUrl, "", app.MsiSize, app.MsiSha512}, window);
    if (download.err) {
      last_err = download.err;
      continue;  // the download has reported the failure itself
    }

    window.SetMessage("Running installer and quitting...");
    if (base::Error err = env.start("msiexec", {"/qn", "/i", download.saved_path})) {
      // Not starting the installer is a failure, not a finished update.
      return {1, InstallerNotStartedOutcome(err), "Failed to start installer."};
    }
    if (env.record_start) env.record_start(app, download.saved_path);
    return {0, InstallerStartedOutcome(app.AppVersion, download.source), ""};
  }
  // A closed window has ended the process with status 0 already, or is
  // about to: the ending leaves this failure out then.
  return {1, DownloadFailedOutcome(kDownloadPasses, last_err), "Failed to download installer."};
}

}  // namespace

void fetchInstaller(const std::shared_ptr<progressloadingwindow::ProgressLoadingWindow>& window,
                    const channels::DesktopInstallerApp& app, bool verbose, const FetchEnvironment& env) {
  window->SetTitle("Quarix Meeting Notes VDI Plugin");
  window->SetProgressPercentage(-1);
  TaskEnding(*window, env).End(DownloadAndStart(*window, app, env), verbose);
}

void RunInstallerUpdate(const channels::DesktopInstallerApp& app, bool verbose) {
  FetchEnvironment env = DefaultFetchEnvironment();
  progressloadingwindow::WindowOptions options;
  // No thread for the download: it fails as a download that cannot start.
  options.task_not_started = [verbose, env](const WindowPtr& window, const base::Error& err) {
    window->SetLocalizedMessage(installer_utils::kMsgDownloadFailed,
                                checklist::ParamMap{{"error", base::ErrorText(err)}});
    TaskEnding(*window, env).End({1, DownloadNotStartedOutcome(err), "Failed to download installer."}, verbose);
  };
  // The process ends once the window has closed.
  options.process_ends_after_close = true;
  progressloadingwindow::ShowMainWindow(
      [app, verbose, env](std::shared_ptr<progressloadingwindow::ProgressLoadingWindow> window) {
        fetchInstaller(window, app, verbose, env);
      },
      options);
  // The window has closed and its Context is cancelled. A task already
  // ending the process holds the lock until the process is gone; any later
  // one sees the cancelled Context and leaves the ending to the caller.
  std::lock_guard lock(process_ending);
  // Unless the task has left its failure on screen, the user ended the run.
  // The caller ends the process now (EndProcess), without waiting for a
  // download that may be blocked in a read.
  RecordOutcomeUnlessSet(WindowClosedOutcome());
}

}  // namespace updater
