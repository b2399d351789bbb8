#include "updater/fetch_installer.h"

#include <cstdio>
#include <cstdlib>

#include "installer_utils/installer_utils.h"
#include "updater/launcher.h"
#include "updater/output.h"

namespace updater {

FetchEnvironment DefaultFetchEnvironment() {
  FetchEnvironment env;
  env.start = [](const std::string& program, const std::vector<std::string>& arguments) {
    base::Error err = StartDetached(program, arguments);
    LogInstallerStart(program, arguments, err);
    return err;
  };
  env.exit_process = [](int status) {
    LogExitStatus(status);
    std::fflush(nullptr);
    // Ends every thread at once, the window's included; the installer runs on.
    std::_Exit(status);
  };
  return env;
}

void fetchInstaller(const std::shared_ptr<progressloadingwindow::ProgressLoadingWindow>& window,
                    const channels::DesktopInstallerApp& app, bool verbose, const FetchEnvironment& env) {
  window->SetTitle("Quarix Meeting Notes VDI Plugin");
  window->SetProgressPercentage(-1);

  for (int pass = 0; pass < kDownloadPasses; ++pass) {
    installer_utils::DownloadResult download = installer_utils::DownloadFileToLocaldataCacheFolder(
        window->Context(), app.MsiDownloadUrl, "", app.MsiSize, app.MsiSha512, *window);
    if (download.err) continue;  // the download has reported the failure itself

    window->SetMessage("Running installer and quitting...");
    if (base::Error err = env.start("msiexec", {"/qn", "/i", download.saved_path})) {
      // Not starting the installer is a failure, not a finished update.
      if (verbose) {
        window->SetMessage("Failed to start installer.");
        window->SetState(checklist::kStepStateError);
        return;
      }
      env.exit_process(1);
      return;
    }
    env.exit_process(0);
    return;
  }

  if (verbose) {
    window->SetMessage("Failed to download installer.");
    window->SetState(checklist::kStepStateError);
    return;
  }
  env.exit_process(1);
}

void RunInstallerUpdate(const channels::DesktopInstallerApp& app, bool verbose) {
  FetchEnvironment env = DefaultFetchEnvironment();
  progressloadingwindow::ShowMainWindow(
      [app, verbose, env](std::shared_ptr<progressloadingwindow::ProgressLoadingWindow> window) {
        fetchInstaller(window, app, verbose, env);
      });
}

}  // namespace updater
