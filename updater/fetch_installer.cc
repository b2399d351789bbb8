#include "updater/fetch_installer.h"

#include <mutex>
#include <optional>

#include "installer_utils/installer_utils.h"
#include "installer_utils/package_mirrors.h"
#include "runlog/run_log.h"
#include "updater/install_history.h"
#include "updater/installer_start_for_test.h"
#include "updater/launcher.h"
#include "updater/output.h"
#include "updater/run_outcome.h"

namespace updater {

FetchEnvironment DefaultFetchEnvironment() {
  FetchEnvironment env;
  // One per run: it remembers that the mirrors were asked in an earlier pass.
  auto package = std::make_shared<installer_utils::PackageDownload>(
      installer_utils::ProcessPackageMirrors(), installer_utils::ProcessUpdateSourceFolder());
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
  env.read_context = installer_utils::ReadPackageContext;
  env.elevated = installer_utils::ElevatedRun();
  env.record_refusal = [](const channels::DesktopInstallerApp& app, const std::string& saved_path) {
    UserInstallHistory().RecordRefusal(app.AppVersion, saved_path, app.MsiSha512, kRefusedPerMachine);
  };
  // Ends every thread at once, the window's included; the installer runs on.
  env.exit_process = EndProcess;
  return env;
}

namespace {

using WindowPtr = std::shared_ptr<progressloadingwindow::ProgressLoadingWindow>;

// Taken by the task while it starts the installer and ends the process, and
// by the hand-over once the window has closed, so that the two endings never
// race: whichever comes first decides the exit status and the outcome.
std::mutex process_ending;

InstallerStartPause& PauseForTesting() {
  static InstallerStartPause pause;
  return pause;
}

void PauseAt(InstallerStartMoment moment, const base::Context& window_context) {
  if (PauseForTesting()) PauseForTesting()(moment, window_context);
}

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
    if (verbose && !end.failure_message.empty()) {
      ShowError(end.failure_message, std::move(end.outcome));
    } else {
      Exit(end.status, std::move(end.outcome));
    }
  }

  // Starts the installer on the saved package and ends the process, as one
  // step under the process-ending lock: a window closed before it leaves
  // the installer unstarted (the close ends the run), and a close after the
  // start is too late to matter (the start's log line, its record and its
  // outcome are all written before the process ends). `download` holds the
  // package open as it was checked (DownloadResult::package), denying
  // changes, until the process ends right after the start. Returns the error
  // when the installer could not be started; nil otherwise, when the process
  // has not ended (the window has closed, or a test's exit_process returned).
  base::Error StartInstallerAndExit(const channels::DesktopInstallerApp& app,
                                    const installer_utils::DownloadResult& download) const {
    PauseAt(InstallerStartMoment::kBeforeTheStart, *window_.Context());
    std::lock_guard lock(process_ending);
    if (window_.Context()->Done()) return nullptr;
    if (base::Error err = env_.start("msiexec", {"/qn", "/i", download.saved_path})) return err;
    PauseAt(InstallerStartMoment::kAfterTheStart, *window_.Context());
    if (env_.record_start) env_.record_start(app, download.saved_path);
    PauseAt(InstallerStartMoment::kAfterTheRecord, *window_.Context());
    ExitHoldingTheLock(0, InstallerStartedOutcome(app.AppVersion, download.source));
    return nullptr;
  }

 private:
  // Ends the process with `status` and `outcome`; returns when the window
  // has closed (the run's outcome is then the close).
  void Exit(int status, Outcome outcome) const {
    std::lock_guard lock(process_ending);
    if (window_.Context()->Done()) return;
    ExitHoldingTheLock(status, std::move(outcome));
  }

  // The end itself; the caller holds process_ending.
  void ExitHoldingTheLock(int status, Outcome outcome) const {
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

// The end of a run that must not start the installer on the saved package:
// a per-machine package from an unelevated run. Windows Installer started
// with /qn cannot ask for an administrator and fails without a word, so the
// updater would learn it only at the next logon, and download and start the
// package again at every one. The context is read from the very file whose
// digest was checked, the one msiexec would be given.
std::optional<TaskEnd> RefusedStart(const channels::DesktopInstallerApp& app,
                                    const installer_utils::DownloadResult& download, const FetchEnvironment& env) {
  if (!env.read_context) return std::nullopt;
  const installer_utils::PackageContext package = env.read_context(download.saved_path);
  if (installer_utils::CanInstallFrom(package.context, env.elevated)) return std::nullopt;
  const std::string file = download.saved_path.substr(download.saved_path.find_last_of("/\\") + 1);
  runlog::Write("installer not started: " + file + " of " + app.AppVersion + " installs per machine (" +
                package.facts + ") and this run is not elevated");
  if (env.record_refusal) env.record_refusal(app, download.saved_path);
  // Not a failure of this run: the package is not for it. A verbose run
  // still shows why.
  return TaskEnd{0, PerMachineNotElevatedOutcome(app.AppVersion), PerMachineNotElevatedText(app.AppVersion)};
}

// Up to kDownloadPasses download passes: the first saved package, or the
// last pass's failure.
installer_utils::DownloadResult Download(progressloadingwindow::ProgressLoadingWindow& window,
                                         const channels::DesktopInstallerApp& app, const FetchEnvironment& env) {
  installer_utils::DownloadResult download;
  for (int pass = 0; pass < kDownloadPasses; ++pass) {
    download = env.download(window.Context(), {app.MsiDownloadUrl, "", app.MsiSize, app.MsiSha512}, window);
    if (!download.err) break;
    // The download has reported the failure itself.
  }
  return download;
}

}  // namespace

void fetchInstaller(const std::shared_ptr<progressloadingwindow::ProgressLoadingWindow>& window,
                    const channels::DesktopInstallerApp& app, bool verbose, const FetchEnvironment& env) {
  window->SetTitle("Quarix Meeting Notes VDI Plugin");
  window->SetProgressPercentage(-1);
  const TaskEnding ending(*window, env);
  const installer_utils::DownloadResult download = Download(*window, app, env);
  if (download.err) {
    // A closed window has ended the process with status 0 already, or is
    // about to: the ending leaves this failure out then.
    ending.End({1, DownloadFailedOutcome(kDownloadPasses, download.err), "Failed to download installer."}, verbose);
    return;
  }
  if (std::optional<TaskEnd> refused = RefusedStart(app, download, env)) {
    ending.End(std::move(*refused), verbose);
    return;
  }
  window->SetMessage("Running installer and quitting...");
  if (base::Error err = ending.StartInstallerAndExit(app, download)) {
    // Not starting the installer is a failure, not a finished update.
    ending.End({1, InstallerNotStartedOutcome(err), "Failed to start installer."}, verbose);
  }
}

void SetInstallerStartPauseForTesting(InstallerStartPause pause) { PauseForTesting() = std::move(pause); }

void RunInstallerUpdate(const channels::DesktopInstallerApp& app, bool verbose) {
  RunInstallerUpdate(app, verbose, DefaultFetchEnvironment());
}

void RunInstallerUpdate(const channels::DesktopInstallerApp& app, bool verbose, const FetchEnvironment& env) {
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
  // starting the installer or ending the process holds the lock until the
  // process is gone; any later one sees the cancelled Context, starts
  // nothing and leaves the ending to the caller.
  std::lock_guard lock(process_ending);
  // Unless the task has left its failure on screen, the user ended the run.
  // The caller ends the process now (EndProcess), without waiting for a
  // download that may be blocked in a read.
  RecordOutcomeUnlessSet(WindowClosedOutcome());
}

void EndWithTheSession() {
  // As after the window's close: a task starting the installer ends the
  // process with that start, and a later one starts nothing.
  std::lock_guard lock(process_ending);
  RecordOutcomeUnlessSet(WindowClosedOutcome());
  EndProcess(0);
}

}  // namespace updater
