#include <signal.h>

#include <cstdlib>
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
  std::_Exit(updater::FinishRun(0));
}

}  // namespace

int main(int argc, char** argv) {
  // First of all, before any other thread exists (see end_requests_posix.h).
  progressloadingwindow::WatchEndRequests(EndBeforeTheWindow);
  updater::PrepareStandardStreams();
  updater::InitProcess();
  std::vector<std::string> arguments(argv, argv + argc);
  int status = updater::Main(arguments);
  // The download task may still be running beside us; end the process now
  // rather than run static destructors under its feet. Nothing is left to
  // flush: the program's lines go straight to their descriptors, and a flush
  // here could wait for a stream that the task holds, blocked in a write.
  // A request to end the process may have ended the run first.
  std::_Exit(updater::FinishRun(status));
}
