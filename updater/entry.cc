#include "updater/entry.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>

#include "base/path.h"
#include "base/std_stream.h"
#include "base/visible_text.h"
#include "channels/channels.h"
#include "config/config.h"
#include "i18n/i18n.h"
#include "installer_utils/installer_utils.h"
#include "installer_utils/package_mirrors.h"
#include "installer_utils/package_source.h"
#include "net/proxy/policy.h"
#include "policy/policy_source.h"
#include "runlog/run_log.h"
#include "updater/build_version.h"
#include "updater/cache_pruning.h"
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

// The administrators' policies, with the package mirrors (and the folder of
// a folder update source) and the proxy policy put in force. Before any request is sent and before any other
// thread exists. The mirror entries that cannot be used are noted beside
// the policies.
policy::Policies LoadPoliciesInForce() {
  policy::Policies policies = policy::LoadPolicies();
  net::SetProxyPolicy(policies.ProxyPolicy());
  installer_utils::MirrorList list = installer_utils::ParseMirrorList(policies.PackageMirrorList());
  for (std::string& note : list.notes) policies.notes.push_back(std::move(note));
  installer_utils::SetPackageMirrors({std::move(list.mirrors), policies.PackageMirrorsOnly()});
  // A package the update source's file names by a bare file name lies beside it.
  if (const std::optional<channels::UpdateSource> source = policies.UpdateSource();
      source && source->kind == channels::UpdateSource::Kind::kFile) {
    installer_utils::SetUpdateSourceFolder(
        installer_utils::PackageMirror{installer_utils::PackageMirror::Kind::kFolder, source->beside});
  }
  return policies;
}

void LogPoliciesInForce(const policy::Policies& policies) {
  for (const std::string& line : policies.DescribeInForce()) runlog::Write(line);
  for (const std::string& note : policies.notes) runlog::Write(note);
}

CheckPolicy CheckPolicyInForce(const policy::Policies& policies) {
  CheckPolicy check;
  check.updates_enabled = policies.UpdatesEnabled();
  check.updates_off_message = policies.UpdatesOffMessage();
  check.unusable_restriction = policies.UnusableRestrictionText();
  check.version_prefix = policies.VersionPrefix();
  check.report_only = policies.ReportOnly();
  check.history = &UserInstallHistory();
  check.elevated = installer_utils::ElevatedRun();
  return check;
}

bool LogExists(const std::string& folder) {
  std::error_code error;
  const std::filesystem::path log = std::filesystem::u8path(base::JoinPath(folder, runlog::kLogFileName));
  return std::filesystem::is_regular_file(log, error);
}

// The run's log beside the packages, unless the folder may not hold it (an
// elevated run's folder that fails its check; the run then fails on it).
void OpenLog() {
  if (installer_utils::MayHoldTheLog()) runlog::Open(installer_utils::LocaldataCacheFolder());
}

// The cache folder and the run's log, which sits beside the packages. With a
// wait first, nothing is made before it ends, so that a logoff or a
// termination meanwhile leaves nothing behind: an existing log is written
// to, otherwise the lines are kept in memory for the log that the end of
// the wait makes. Returns whether the lines are kept so.
bool OpenRunFiles(bool wait_first) {
  if (!wait_first) {
    installer_utils::Init();
    OpenLog();
    return false;
  }
  installer_utils::Init(installer_utils::FolderCreation::kLater);
  if (LogExists(installer_utils::LocaldataCacheFolder())) {
    OpenLog();
    return false;
  }
  runlog::HoldUntilOpen();
  return true;
}

// The random wait before the update check. It runs on the main thread before
// any window or other thread exists: only the end of the process stops it,
// and every log line is already written whole, so an end meanwhile loses
// nothing. Then the cache folder and the log may be made: a log begun only
// now starts with the lines held since the start (the policies, the lines
// printed), and the wait as past.
void WaitThenMakeRunFiles(const policy::Policies& policies, bool log_held) {
  const std::uint32_t seconds = policy::DelaySeconds(policies.DelayMaxSeconds(), policy::DelaySeed());
  PrintLine(policy::WaitingLine(seconds));
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  installer_utils::MakeCacheFolder();
  if (log_held) {
    OpenLog();
    runlog::Write("waited " + std::to_string(seconds) + " s before the update check (policy)");
  }
}

// Once the check knows the installed version, and before this run's package
// (when an update is due) is looked for or downloaded: removes the old
// packages the user's installer-start record proves to be the updater's.
void PruneOldPackages(const std::string& installed, const InstallHistory* history, const CheckResult& result) {
  if (!history) return;
  PruneInput input{installed, KnownPackagesOf(history->LastStart()), std::nullopt, std::time(nullptr)};
  if (result.update) {
    input.this_runs = installer_utils::PackageOffer{result.update->MsiDownloadUrl, "", 0, ""}.CacheName();
  }
  PruneCachedPackages(input);
}

struct CommandLine {
  bool verbose = false;
  std::string program_path;
  // Set when the flags end the run (refused, or the usage asked for).
  std::optional<RunEnd> end;
};

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine command_line;
  if (arguments.empty()) {
    // A blank command line: no flags, and no path to read the version from.
    command_line.program_path = OwnModulePath();
    return command_line;
  }
  command_line.program_path = arguments[0];
  FlagSet flags(arguments[0]);
  flags.Bool(&command_line.verbose, "verbose", "Verbose output");
  flags.Bool(&command_line.verbose, "v", "Verbose output");
  FlagSet::Result parsed = flags.Parse({arguments.begin() + 1, arguments.end()});
  if (parsed.outcome != FlagSet::Outcome::kParsed) {
    WriteStderr(parsed.text);
    const bool help = parsed.outcome == FlagSet::Outcome::kHelp;
    command_line.end = RunEnd{CommandLineOutcome(help, parsed.text), help ? 0 : 2, "", ""};
  }
  return command_line;
}

}  // namespace

void Main(const std::vector<std::string>& arguments) {
  config::Init();
  channels::Init();
  const policy::Policies policies = LoadPoliciesInForce();
  const bool wait_first = policies.UpdatesEnabled() && policies.DelayMaxSeconds() > 0;
  const bool log_held = OpenRunFiles(wait_first);
  i18n::Init();
  LogPoliciesInForce(policies);

  const CommandLine command_line = ParseCommandLine(arguments);
  if (command_line.end) EndRun(*command_line.end, false);
  PrintLine(std::string("Verbose ") + (command_line.verbose ? "true" : "false"));

  const CheckPolicy check_policy = CheckPolicyInForce(policies);
  const ResolvedVersions versions = ReadOwnVersion(command_line.program_path, check_policy.history);
  if (wait_first) WaitThenMakeRunFiles(policies, log_held);
  const std::optional<channels::UpdateSource> source = policies.UpdateSource();
  const CheckResult result =
      CheckForUpdate(versions, source ? UpdateSourceRequest(*source) : NetworkManifestRequest(), check_policy);
  PruneOldPackages(versions.current, check_policy.history, result);
  if (!result.update) EndRun(result.end, command_line.verbose);
  RunInstallerUpdate(*result.update, command_line.verbose);
  // The window has closed: the user ended the run, or the task left its
  // failure on screen until then.
  EndProcess(0);
}

}  // namespace updater
