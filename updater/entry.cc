#include "updater/entry.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

#include "base/std_stream.h"
#include "base/visible_text.h"
#include "channels/channels.h"
#include "config/config.h"
#include "i18n/i18n.h"
#include "installer_utils/installer_utils.h"
#include "installer_utils/package_mirrors.h"
#include "net/proxy/policy.h"
#include "policy/policy_source.h"
#include "runlog/run_log.h"
#include "updater/build_version.h"
#include "updater/fetch_installer.h"
#include "updater/flags.h"
#include "updater/install_history.h"
#include "updater/output.h"
#include "updater/run_outcome.h"
#include "updater/update_check.h"

namespace updater {
namespace {

// Writes the flag parser's text to standard error, and each of its lines
// to the run's log.
// The text quotes the command line, so each line is escaped like every
// other line the program writes.
void WriteStderr(const std::string& text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool ends_line = end != std::string::npos;
    if (!ends_line) end = text.size();
    const std::string_view line = std::string_view(text).substr(start, end - start);
    base::WriteRaw(base::StdStream::kErr, base::EscapeControls(line) + (ends_line ? "\n" : ""));
    runlog::Write(line);
    start = end + 1;
  }
}

// The administrators' policies, read once at start-up; only read afterwards.
policy::Policies& ProcessPolicies() {
  static policy::Policies policies;
  return policies;
}

// A random wait is due before the update check: until it ends nothing may be
// made on disk, so a logoff or a termination meanwhile leaves nothing behind.
bool WaitComesFirst() {
  const policy::Policies& policies = ProcessPolicies();
  return policies.UpdatesEnabled() && policies.DelayMaxSeconds() > 0;
}

// False while a wait comes first and no log existed to write to.
bool& LogOpenAtStart() {
  static bool open = true;
  return open;
}

void LogPoliciesInForce() {
  for (const std::string& line : ProcessPolicies().DescribeInForce()) runlog::Write(line);
  for (const std::string& note : ProcessPolicies().notes) runlog::Write(note);
}

bool LogExists(const std::string& folder) {
  std::error_code error;
  const std::filesystem::path log = std::filesystem::u8path(runlog::internal::JoinPath(folder, runlog::kLogFileName));
  return std::filesystem::is_regular_file(log, error);
}

// The wait before the update check. It runs on the main thread before any
// window or other thread exists: only the end of the process stops it, and
// every log line is already written whole, so an end meanwhile loses nothing.
void WaitBeforeCheck() {
  const std::uint32_t seconds = policy::DelaySeconds(ProcessPolicies().DelayMaxSeconds(), policy::DelaySeed());
  PrintLine(policy::WaitingLine(seconds));
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  // Now the cache folder and the log may be made. A log begun only now
  // starts with the lines held since the start (the policies, the lines
  // printed), and the wait as past.
  installer_utils::Init();
  if (!LogOpenAtStart()) {
    runlog::Open(installer_utils::LocaldataCacheFolder());
    runlog::Write("waited " + std::to_string(seconds) + " s before the update check (policy)");
  }
}

// The mirror entries that cannot be used are noted beside the policies.
void SetPackageMirrorsInForce() {
  policy::Policies& policies = ProcessPolicies();
  installer_utils::MirrorList list = installer_utils::ParseMirrorList(policies.PackageMirrorList());
  for (std::string& note : list.notes) policies.notes.push_back(std::move(note));
  installer_utils::SetPackageMirrors({std::move(list.mirrors), policies.PackageMirrorsOnly()});
}

updater::CheckPolicy CheckPolicyInForce() {
  const policy::Policies& policies = ProcessPolicies();
  CheckPolicy check;
  check.updates_enabled = policies.UpdatesEnabled();
  check.updates_off_message = policies.UpdatesOffMessage();
  check.version_prefix = policies.VersionPrefix();
  if (WaitComesFirst()) check.before_request = WaitBeforeCheck;
  check.history = &UserInstallHistory();
  return check;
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
      RecordOutcome(CommandLineOutcome(parsed.outcome == FlagSet::Outcome::kHelp, parsed.text));
      return parsed.outcome == FlagSet::Outcome::kHelp ? 0 : 2;
    }
  }
  PrintLine(std::string("Verbose ") + (verbose ? "true" : "false"));
  getUpdates(verbose, program_path, RunInstallerUpdate, CheckPolicyInForce());
  return 0;
}

}  // namespace

void InitProcess() {
  config::Init();
  channels::Init();
  ProcessPolicies() = policy::LoadPolicies();
  // Before any request is sent and before any other thread exists.
  net::SetProxyPolicy(ProcessPolicies().ProxyPolicy());
  SetPackageMirrorsInForce();
  if (WaitComesFirst()) {
    // Nothing is made before the wait; an existing log is written to.
    installer_utils::Init(installer_utils::FolderCreation::kLater);
    LogOpenAtStart() = LogExists(installer_utils::LocaldataCacheFolder());
    if (LogOpenAtStart()) {
      runlog::Open(installer_utils::LocaldataCacheFolder());
    } else {
      // Kept in memory for the log that the end of the wait makes.
      runlog::HoldUntilOpen();
    }
  } else {
    installer_utils::Init();
    // The log sits beside the packages, in the folder just made.
    runlog::Open(installer_utils::LocaldataCacheFolder());
  }
  i18n::Init();
  LogPoliciesInForce();
}

int Main(const std::vector<std::string>& arguments) {
  const int status = Run(arguments);
  // The caller ends the process with this status at once.
  FinishRun(status);
  return status;
}

}  // namespace updater
