// The one outcome of each run: the last lines of the run's log
// ("outcome: ..." and "exit status N") and, on Windows, one event in the
// Application log. The words are stable, for administrators to search for;
// the README lists them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "runlog/event_log.h"

namespace updater {

// Each class is the event id of its events.
enum class OutcomeClass : std::uint32_t {
  kUpToDate = 1000,             // nothing newer, or no MSI offered
  kUpdated = 1001,              // the installer was started
  kNotTakenByPolicy = 1002,     // turned off (a Warning when by a policy that cannot be used), or the prefix refused it
  kCheckFailed = 1003,          // the manifest request, or the command line
  kDownloadFailed = 1004,       // every pass failed, or the window was closed
  kInstallNotEffective = 1005,  // not started, backed off, or an earlier start did not take effect
  kReportedOnly = 1006,         // a newer version offered, not installed: report-only by policy
};

// Every outcome line closes with one parenthesis of facts: the outcome's own
// details first (where the package came from, the route of a failed check),
// then the versions: "(downloaded; installed 26.43.5829)", "(offered 27.4.0,
// installed 26.43.5829)". The text before it stays as it always was, so a
// search for the words before the first variable keeps finding each outcome.
struct Outcome {
  OutcomeClass kind;
  runlog::EventType type;
  std::string text;  // after "outcome: ", before the closing parenthesis
  // This outcome's own facts, first in the closing parenthesis; empty: none.
  std::string details{};
  // The text names the offered version itself: the parenthesis leaves it out.
  bool names_offered = false;
};

// What the run knows of the versions when it ends.
struct RunVersions {
  // Not yet read (the command line ended the run first): the line names no
  // versions. Empty: the own version could not be read ("installed unknown").
  std::optional<std::string> installed;
  std::string offered;  // empty: nothing offered, or no answer yet
};

// The versions part of the closing parenthesis: "offered 27.4.0, installed
// 26.43.5829", "installed 26.43.5829", "installed unknown"; empty when the
// installed version was not read yet.
std::string VersionsText(const RunVersions& versions, bool names_offered);

// `outcome` as its line writes it after "outcome: ": the text, then the
// closing parenthesis of its details and `versions` (none when both are empty).
std::string OutcomeLine(const Outcome& outcome, const RunVersions& versions);

// The run's own version, once read (empty: it could not be), and the
// version offered, once the answer names one: every outcome names them.
void NoteInstalledVersion(const std::string& installed);
void NoteOfferedVersion(const std::string& offered);

// The outcomes, worded once.
Outcome UpToDateOutcome();
Outcome NoMsiOfferedOutcome();
Outcome TurnedOffByPolicyOutcome();
// Updating off because `restriction` (the policy, the value read, why) cannot be used.
Outcome UnusablePolicyOutcome(const std::string& restriction);
Outcome RefusedByPrefixOutcome(const std::string& offered, const std::string& prefix);
Outcome ReportOnlyOutcome();
// Names the route the request took when the error carries it (net::RouteOf).
Outcome CheckFailedOutcome(const base::Error& err);
Outcome CommandLineOutcome(bool help, const std::string& parser_text);
Outcome DownloadFailedOutcome(int passes, const base::Error& last_err);
// The download's thread could not be started.
Outcome DownloadNotStartedOutcome(const base::Error& err);
Outcome WindowClosedOutcome();
// A request to end the process (`request`: "SIGTERM", ...) before any window.
Outcome EndedBeforeTheDownloadOutcome(const std::string& request);
// `source`: where the package came from ("downloaded", "reused from the cache",
// "downloaded from the vendor after mirror ...: not found").
Outcome InstallerStartedOutcome(const std::string& version, const std::string& source);
Outcome InstallerNotStartedOutcome(const base::Error& err);
// A per-machine package that this unelevated run did not start, or that an
// earlier unelevated run did not start (the installer-start record holds it).
Outcome PerMachineNotElevatedOutcome(const std::string& version);
// What a verbose run shows then.
std::string PerMachineNotElevatedText(const std::string& version);
Outcome BackedOffOutcome(const std::string& version, std::int64_t starts, const std::string& next_start);

// The run's outcome so far; a later one replaces it. Safe on any thread.
void RecordOutcome(Outcome outcome);
// Records `outcome` only when none is recorded yet.
void RecordOutcomeUnlessSet(Outcome outcome);
// Earlier starts of `version` that did not take effect: named in the
// outcome, and they make its event an installation failure.
void NoteIneffectiveStarts(const std::string& version, std::int64_t starts);

// The outcome as it ends the run: the whole line after "outcome: " (the
// closing parenthesis and the ineffective starts included), class and event type.
Outcome FinalOutcome();

// Writes the event, then "outcome: ..." and "exit status N" to the log; only
// the first call of the process writes. Called just before the process ends,
// with the status returned: `status`, or the one of an earlier call, which
// the log already holds.
int FinishRun(int status);

// How a run ends without handing an update over: its outcome, its exit
// status, and the box a verbose run shows (none when the caption is empty).
struct RunEnd {
  Outcome outcome;
  int status = 0;
  std::string box_text;
  std::string box_caption;
};

// Records the end's outcome and, when `verbose`, shows its box.
void ConcludeRun(const RunEnd& end, bool verbose);

// Removes the downloads still being written, writes the run's last lines
// (FinishRun) and ends the process with `status` at once: a task may still be
// running beside the caller, and static destructors must not run under its
// feet. Nothing is left to flush: the program's lines go straight to their
// descriptors, and a flush could wait for a stream that the task holds,
// blocked in a write. The installer, once started, runs on.
[[noreturn]] void EndProcess(int status);

// ConcludeRun, then EndProcess with the end's status.
[[noreturn]] void EndRun(const RunEnd& end, bool verbose);

// Forgets the outcome and lets FinishRun write again (tests).
void ResetOutcomeForTesting();

}  // namespace updater
