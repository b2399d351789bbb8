/*
 * Keeps how the run ended and turns it into an event, the log's last lines and the exit status.
 * Callers build an Outcome with one of the functions here, note the versions as they learn them
 * and record the outcome; FinalOutcome joins these into one text. EndRun records, may show a box
 * and ends the process through EndProcess, where FinishRun lets the first status win. One state
 * behind a mutex serves them all, since the run may be ended from more than one thread.
 */
#include "updater/run_outcome.h"

#include <cstdlib>
#include <mutex>

#include "installer_utils/unfinished_downloads.h"
#include "net/http_client.h"
#include "runlog/run_log.h"
#include "updater/output.h"

namespace updater {
namespace {

using runlog::EventType;

// `mu` guards the other members. `outcome` stays empty until one is recorded, and the two
// ineffective fields belong together.
struct OutcomeState {
  std::mutex mu;
  std::optional<Outcome> outcome;
  RunVersions versions;
  std::string ineffective_version;
  std::int64_t ineffective_starts = 0;
  std::optional<int> finished;  // the status the run ended with
};

// EndProcess leaves through _Exit, which runs no static destructors, so threads still running can
// use this state to the last.
OutcomeState& State() {
  static OutcomeState state;
  return state;
}

std::string StartsText(std::int64_t starts) {
  return std::to_string(starts) + (starts == 1 ? " start" : " starts");
}

}  // namespace

// An unset installed version yields no text at all, while an empty one reads `installed unknown`.
// `names_offered` leaves the offered version out because the outcome's own text already carries
// it.
std::string VersionsText(const RunVersions& versions, bool names_offered) {
  if (!versions.installed) return "";
  std::string text = "installed " + (versions.installed->empty() ? std::string("unknown") : *versions.installed);
  if (names_offered || versions.offered.empty()) return text;
  return "offered " + versions.offered + ", " + text;
}

// Details come before versions: `installer started for 26.44.0` with details `downloaded` and
// installed 26.43.0 becomes `installer started for 26.44.0 (downloaded; installed 26.43.0)`. With
// neither part, no brackets are added.
std::string OutcomeLine(const Outcome& outcome, const RunVersions& versions) {
  const std::string versions_text = VersionsText(versions, outcome.names_offered);
  if (outcome.details.empty() && versions_text.empty()) return outcome.text;
  const std::string separator = outcome.details.empty() || versions_text.empty() ? "" : "; ";
  return outcome.text + " (" + outcome.details + separator + versions_text + ")";
}

void NoteInstalledVersion(const std::string& installed) {
  std::lock_guard lock(State().mu);
  State().versions.installed = installed;
}

void NoteOfferedVersion(const std::string& offered) {
  std::lock_guard lock(State().mu);
  State().versions.offered = offered;
}

Outcome UpToDateOutcome() { return {OutcomeClass::kUpToDate, EventType::kInformation, "up to date"}; }

Outcome NoMsiOfferedOutcome() { return {OutcomeClass::kUpToDate, EventType::kInformation, "no MSI offered"}; }

Outcome TurnedOffByPolicyOutcome() {
  return {OutcomeClass::kNotTakenByPolicy, EventType::kInformation, "updates turned off by policy"};
}

Outcome UnusablePolicyOutcome(const std::string& restriction) {
  return {OutcomeClass::kNotTakenByPolicy, EventType::kWarning, "updates turned off: " + restriction};
}

Outcome RefusedByPrefixOutcome(const std::string& offered, const std::string& prefix) {
  return {OutcomeClass::kNotTakenByPolicy, EventType::kInformation,
          offered + " not taken: policy TargetVersionPrefix allows only " + prefix + ".*", "", true};
}

Outcome ReportOnlyOutcome() {
  return {OutcomeClass::kReportedOnly, EventType::kWarning, "update available, not installed: report only by policy"};
}

Outcome CheckFailedOutcome(const base::Error& err) {
  return {OutcomeClass::kCheckFailed, EventType::kError, "update check failed: " + base::ErrorText(err),
          net::RouteOf(err)};
}

// Only the first line of the parser's text is kept; without a newline, find returns npos and
// substr takes the whole text.
Outcome CommandLineOutcome(bool help, const std::string& parser_text) {
  if (help) return {OutcomeClass::kUpToDate, EventType::kInformation, "usage shown"};
  return {OutcomeClass::kCheckFailed, EventType::kError,
          "command line refused: " + parser_text.substr(0, parser_text.find('\n'))};
}

Outcome DownloadFailedOutcome(int passes, const base::Error& last_err) {
  return {OutcomeClass::kDownloadFailed, EventType::kError,
          "download failed after " + std::to_string(passes) + " passes: " + base::ErrorText(last_err)};
}

Outcome DownloadNotStartedOutcome(const base::Error& err) {
  return {OutcomeClass::kDownloadFailed, EventType::kError, "download could not be started: " + base::ErrorText(err)};
}

Outcome WindowClosedOutcome() {
  return {OutcomeClass::kDownloadFailed, EventType::kWarning, "window closed during the download"};
}

Outcome EndedBeforeTheDownloadOutcome(const std::string& request) {
  return {OutcomeClass::kCheckFailed, EventType::kWarning, "ended by " + request + " before the download"};
}

Outcome InstallerStartedOutcome(const std::string& version, const std::string& source) {
  return {OutcomeClass::kUpdated, EventType::kInformation, "installer started for " + version, source, true};
}

Outcome InstallerNotStartedOutcome(const base::Error& err) {
  return {OutcomeClass::kInstallNotEffective, EventType::kError,
          "installer could not be started: " + base::ErrorText(err)};
}

Outcome PerMachineNotElevatedOutcome(const std::string& version) {
  return {OutcomeClass::kInstallNotEffective, EventType::kError,
          "installer not started for " + version + ": the package installs per machine and this run is not elevated",
          "", true};
}

std::string PerMachineNotElevatedText(const std::string& version) {
  return "Version " + version + " installs for all users of this computer and must be installed by an administrator.";
}

Outcome BackedOffOutcome(const std::string& version, std::int64_t starts, const std::string& next_start) {
  return {OutcomeClass::kInstallNotEffective, EventType::kError,
          "installer not started for " + version + ": " + StartsText(starts) +
              " did not take effect; next start after " + next_start,
          "", true};
}

// Replaces an earlier outcome, so the last call wins, whereas RecordOutcomeUnlessSet keeps what is
// there.
void RecordOutcome(Outcome outcome) {
  std::lock_guard lock(State().mu);
  State().outcome = std::move(outcome);
}

void RecordOutcomeUnlessSet(Outcome outcome) {
  std::lock_guard lock(State().mu);
  if (!State().outcome) State().outcome = std::move(outcome);
}

// A count of 0 leaves the final outcome unchanged.
void NoteIneffectiveStarts(const std::string& version, std::int64_t starts) {
  std::lock_guard lock(State().mu);
  State().ineffective_version = version;
  State().ineffective_starts = starts;
}

// Works on a copy, so calling it again does not add the same text twice. It takes the lock itself,
// and std::mutex is not recursive, so a caller must not hold it.
Outcome FinalOutcome() {
  std::lock_guard lock(State().mu);
  const OutcomeState& state = State();
  // Every path records one; this names a path that did not.
  Outcome outcome = state.outcome.value_or(Outcome{OutcomeClass::kCheckFailed, EventType::kError, "ended early"});
  outcome.text = OutcomeLine(outcome, state.versions);
  outcome.details.clear();
  // An outcome already of class kInstallNotEffective is left alone. Otherwise `up to date` with 2
  // starts of 26.44.0 gains `; 2 starts of 26.44.0 did not take effect` and turns into an error of
  // that class.
  if (state.ineffective_starts > 0 && outcome.kind != OutcomeClass::kInstallNotEffective) {
    outcome.text += "; " + StartsText(state.ineffective_starts) + " of " + state.ineffective_version +
                    " did not take effect";
    // An up-to-date, started or policy outcome would hide the earlier
    // installation's failure, which is what an administrator must see; a
    // failed check, a download's end and a report keep their own class.
    if (outcome.kind == OutcomeClass::kUpToDate || outcome.kind == OutcomeClass::kUpdated ||
        outcome.kind == OutcomeClass::kNotTakenByPolicy) {
      outcome.kind = OutcomeClass::kInstallNotEffective;
      outcome.type = EventType::kError;
    }
  }
  return outcome;
}

// The first status is final: after FinishRun(0), FinishRun(2) returns 0 and logs nothing. The lock
// covers only this decision and is released before FinalOutcome takes it.
int FinishRun(int status) {
  {
    std::lock_guard lock(State().mu);
    if (State().finished) return *State().finished;
    State().finished = status;
  }
  const Outcome outcome = FinalOutcome();
  // The event first: while it is written, a task that is still ending (the
  // window was closed) may log its last lines, which then stay before the
  // run's two last lines.
  runlog::WriteEvent(static_cast<std::uint32_t>(outcome.kind), outcome.type,
                     "outcome: " + outcome.text + " (exit status " + std::to_string(status) + ")");
  runlog::WriteLastAndSeal({"outcome: " + outcome.text, "exit status " + std::to_string(status)});
  return status;
}

// The outcome is recorded before the box, which on Windows blocks until it is closed, so
// FinalOutcome has it meanwhile. An empty caption means no box, even in a verbose run.
void ConcludeRun(const RunEnd& end, bool verbose) {
  RecordOutcome(end.outcome);
  if (verbose && !end.box_caption.empty()) ShowMessageBox(end.box_text, end.box_caption);
}

// Does not return. _Exit skips atexit handlers and need not flush stdio buffers, so buffered
// output must be flushed before this call.
void EndProcess(int status) {
  // A download that may be blocked in a read is not waited for: its
  // temporary file goes here.
  installer_utils::RemoveUnfinishedDownloads();
  // A request to end the process may have ended the run first: its status stands.
  std::_Exit(FinishRun(status));
}

void EndRun(const RunEnd& end, bool verbose) {
  ConcludeRun(end, verbose);
  EndProcess(end.status);
}

// `finished` must be cleared too, or the next FinishRun would return the old status and log
// nothing.
void ResetOutcomeForTesting() {
  std::lock_guard lock(State().mu);
  State().outcome.reset();
  State().versions = {};
  State().ineffective_version.clear();
  State().ineffective_starts = 0;
  State().finished.reset();
}

}  // namespace updater
