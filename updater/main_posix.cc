#include <signal.h>

#include <string>
#include <vector>

#include "progressloadingwindow/end_requests_posix.h"
#include "updater/entry.h"
#include "updater/run_outcome.h"
#include "updater/standard_streams.h"

namespace {

// A request to end the process while no window is open (the wait before the
// check, the check): the run ends as a close of the window would, with
// status 0 and its outcome. After the main thread has ended the run, its
// status stands.
void EndBeforeTheWindow(int signal) {
  const char* name = signal == SIGINT ? "SIGINT" : signal == SIGHUP ? "SIGHUP" : "SIGTERM";
  updater::RecordOutcome(updater::EndedBeforeTheDownloadOutcome(name));
  updater::EndProcess(0);
}

}  // namespace

int main(int argc, char** argv) {
  // First of all, before any other thread exists (see end_requests_posix.h).
  progressloadingwindow::WatchEndRequests(EndBeforeTheWindow);
  updater::PrepareStandardStreams();
  // Ends the process itself, with the run's exit status.
  updater::Main(std::vector<std::string>(argv, argv + argc));
}
