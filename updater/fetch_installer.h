// Installer fetch and launch: once an update is due, download the package
// beside the progress window, start Windows Installer on it and exit.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "channels/manifest.h"
#include "installer_utils/download.h"
#include "installer_utils/install_context.h"
#include "installer_utils/package_source.h"
#include "progressloadingwindow/progress_window.h"

namespace updater {

// Hands the chosen entry over: opens the progress window with the
// fetchInstaller task and returns when the window's message loop has ended.
void RunInstallerUpdate(const channels::DesktopInstallerApp& app, bool verbose);

// The session ends (logoff, shutdown) while the window is open: the run
// ends at once as a close of the window ends it, unless the task is starting
// the installer, whose start then ends it. For SetSessionEndHandler.
[[noreturn]] void EndWithTheSession();

// What fetchInstaller needs from the world, so that it can be exercised
// without ending the test process.
struct FetchEnvironment {
  // One download pass of the offered package: the cached file, the package
  // mirrors in force, then the vendor's URL.
  std::function<installer_utils::DownloadResult(const base::ContextPtr& ctx, const installer_utils::PackageOffer& offer,
                                                checklist::RunStep& step)>
      download;
  std::function<base::Error(const std::string& program, const std::vector<std::string>& arguments)> start;
  std::function<void(int status)> exit_process;
  // Keeps the installer start of `app` from `saved_path` for later runs; may be empty.
  std::function<void(const channels::DesktopInstallerApp& app, const std::string& saved_path)> record_start;
  // The installation context of the saved package; may be empty (unknown:
  // the installer is started as always).
  std::function<installer_utils::PackageContext(const std::string& saved_path)> read_context;
  // Whether this run is elevated, which a per-machine package needs.
  bool elevated = false;
  // Keeps for later runs that the installer of `app` was not started on
  // `saved_path` because the package installs per machine; may be empty.
  std::function<void(const channels::DesktopInstallerApp& app, const std::string& saved_path)> record_refusal;
};
FetchEnvironment DefaultFetchEnvironment();

// RunInstallerUpdate with the task's world given (tests).
void RunInstallerUpdate(const channels::DesktopInstallerApp& app, bool verbose, const FetchEnvironment& env);

// The task: title, marquee, up to three download passes, then the
// installer and exit; in verbose mode a final failure stays on screen.
void fetchInstaller(const std::shared_ptr<progressloadingwindow::ProgressLoadingWindow>& window,
                    const channels::DesktopInstallerApp& app, bool verbose, const FetchEnvironment& env);

inline constexpr int kDownloadPasses = 3;

}  // namespace updater
