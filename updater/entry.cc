#include "updater/entry.h"

#include "base/std_stream.h"
#include "channels/channels.h"
#include "config/config.h"
#include "i18n/i18n.h"
#include "installer_utils/installer_utils.h"
#include "runlog/run_log.h"
#include "updater/build_version.h"
#include "updater/fetch_installer.h"
#include "updater/flags.h"
#include "updater/output.h"
#include "updater/update_check.h"

namespace updater {
namespace {

// Writes the flag parser's text to standard error, and each of its lines
// to the run's log.
void WriteStderr(const std::string& text) {
  base::WriteRaw(base::StdStream::kErr, text);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    runlog::Write(std::string_view(text).substr(start, end - start));
    start = end + 1;
  }
}

// Parses the flags and runs the update check; returns the exit status.
int Run(const std::vector<std::string>& arguments) {
  bool verbose = false;
  std::string program_path;
  if (arguments.empty()) {
    // A blank command line: no flags, and no path to read the version from.
    program_path = OwnModulePath();
  } else {
    program_path = arguments[0];
    FlagSet flags(arguments[0]);
    flags.Bool(&verbose, "verbose", "Verbose output");
    flags.Bool(&verbose, "v", "Verbose output");
    FlagSet::Result parsed = flags.Parse({arguments.begin() + 1, arguments.end()});
    if (parsed.outcome != FlagSet::Outcome::kParsed) {
      WriteStderr(parsed.text);
      return parsed.outcome == FlagSet::Outcome::kHelp ? 0 : 2;
    }
  }
  PrintLine(std::string("Verbose ") + (verbose ? "true" : "false"));
  getUpdates(verbose, program_path, RunInstallerUpdate);
  return 0;
}

}  // namespace

void InitProcess() {
  config::Init();
  channels::Init();
  installer_utils::Init();
  // The log sits beside the packages, in the folder just made.
  runlog::Open(installer_utils::LocaldataCacheFolder());
  i18n::Init();
}

int Main(const std::vector<std::string>& arguments) {
  const int status = Run(arguments);
  // The caller ends the process with this status at once.
  LogExitStatus(status);
  return status;
}

}  // namespace updater
