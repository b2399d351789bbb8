// Shows the progress window in one state so it can be photographed:
//   progress_window_screenshot normal|marquee|paused|error [seconds]
// The locale comes from QUARIX_INSTALLER_LOCALE as in the real program. Once
// the window shows the state, one line "RECT left top right bottom" (the outer
// window in screen pixels) goes to standard output; the window closes itself
// after `seconds` (default 5).
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "i18n/i18n.h"
#include "progressloadingwindow/progress_window.h"

namespace {

using progressloadingwindow::ProgressLoadingWindow;

bool ShowState(ProgressLoadingWindow& window, const std::string& state) {
  window.SetTitle("Quarix Meeting Notes VDI Plugin");
  if (state == "normal") {
    window.SetState("InProgress");
    window.SetProgressPercentage(40);
    window.SetLocalizedMessage("desktopWindowsInstaller.status.downloadProgress",
                               checklist::ParamMap{{"downloaded", std::int64_t{12}}, {"total", std::int64_t{30}}});
  } else if (state == "marquee") {
    window.SetProgressPercentage(-1);
    window.SetLocalizedMessage("desktopWindowsInstaller.status.downloadInterrupted",
                               checklist::ParamMap{{"seconds", std::int64_t{15}}});
  } else if (state == "paused") {
    window.SetState("InProgress");
    window.SetProgressPercentage(40);
    window.SetLocalizedMessage("desktopWindowsInstaller.status.downloadPaused", std::nullopt);
    window.SetState("Paused");
  } else if (state == "error") {
    window.SetState("InProgress");
    // Error texts come from the download in English, whatever the locale.
    window.SetLocalizedMessage("desktopWindowsInstaller.status.downloadFailed",
                               checklist::ParamMap{{"error", std::string("hash mismatch")}});
    window.SetState("Error");
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s normal|marquee|paused|error [seconds]\n", argv[0]);
    return 2;
  }
  const std::string state = argv[1];
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 5;
  i18n::Init();
  progressloadingwindow::ShowMainWindow([state, seconds](std::shared_ptr<ProgressLoadingWindow> window) {
    if (!ShowState(*window, state)) {
      std::fprintf(stderr, "unknown state %s\n", state.c_str());
    } else {
      RECT outer{};
      GetWindowRect(window->Hwnd(), &outer);
      std::printf("RECT %ld %ld %ld %ld\n", outer.left, outer.top, outer.right, outer.bottom);
      std::fflush(stdout);
      std::this_thread::sleep_for(std::chrono::seconds(seconds));
    }
    PostMessageW(window->Hwnd(), WM_CLOSE, 0, 0);
  });
  return 0;
}
