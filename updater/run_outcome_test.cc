// The closing parenthesis every outcome line ends with, and an earlier
// installer start that did not take effect against each way a run can end:
// which outcomes it turns into an installation failure and which keep their
// own id and type.
#include "updater/run_outcome.h"

#include <gtest/gtest.h>

#include "net/http_client.h"

namespace updater {
namespace {

using runlog::EventType;

TEST(RunOutcome, AnIneffectiveStartOverridesOnlyOutcomesThatWouldHideIt) {
  struct {
    const char* name;
    Outcome outcome;
    OutcomeClass kind;
    EventType type;
  } cases[] = {
      {"up to date", UpToDateOutcome(), OutcomeClass::kInstallNotEffective, EventType::kError},
      {"started", InstallerStartedOutcome("27.4.0", "downloaded"), OutcomeClass::kInstallNotEffective,
       EventType::kError},
      {"turned off", TurnedOffByPolicyOutcome(), OutcomeClass::kInstallNotEffective, EventType::kError},
      {"check failed", CheckFailedOutcome(base::NewError("could not connect")), OutcomeClass::kCheckFailed,
       EventType::kError},
      {"window closed", WindowClosedOutcome(), OutcomeClass::kDownloadFailed, EventType::kWarning},
      {"ended before the download", EndedBeforeTheDownloadOutcome("SIGTERM"), OutcomeClass::kCheckFailed,
       EventType::kWarning},
      {"report only", ReportOnlyOutcome(), OutcomeClass::kReportedOnly, EventType::kWarning},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetOutcomeForTesting();
    NoteIneffectiveStarts("27.4.0", 2);
    RecordOutcome(c.outcome);
    const Outcome final_outcome = FinalOutcome();
    EXPECT_EQ(final_outcome.text, OutcomeLine(c.outcome, {}) + "; 2 starts of 27.4.0 did not take effect");
    EXPECT_EQ(final_outcome.kind, c.kind);
    EXPECT_EQ(final_outcome.type, c.type);
  }
  ResetOutcomeForTesting();
}

// Each outcome keeps the words before its first variable and closes with its
// own details, then the versions the run knows: the offered one left out
// where the text names it, "unknown" where the own version could not be
// read, none before it was read.
TEST(RunOutcome, TheLineClosesWithTheDetailsAndTheVersions) {
  const RunVersions both{"26.43.5829", "27.4.0"};
  const RunVersions installed_only{"26.43.5829", ""};
  const RunVersions unreadable{"", "27.4.0"};
  const RunVersions not_read{std::nullopt, ""};
  const base::Error routed = net::WithRoute(base::NewError("could not connect"),
                                            "via proxy http://proxy:3128 from the machine policy ProxyServer");
  struct {
    const char* name;
    Outcome outcome;
    RunVersions versions;
    std::string line;
  } cases[] = {
      {"up to date", UpToDateOutcome(), both, "up to date (offered 27.4.0, installed 26.43.5829)"},
      {"report only", ReportOnlyOutcome(), both,
       "update available, not installed: report only by policy (offered 27.4.0, installed 26.43.5829)"},
      {"nothing offered", NoMsiOfferedOutcome(), installed_only, "no MSI offered (installed 26.43.5829)"},
      {"turned off", TurnedOffByPolicyOutcome(), installed_only, "updates turned off by policy (installed 26.43.5829)"},
      {"own version unreadable", WindowClosedOutcome(), unreadable,
       "window closed during the download (offered 27.4.0, installed unknown)"},
      {"download failed", DownloadFailedOutcome(3, base::NewError("server returned 503")), both,
       "download failed after 3 passes: server returned 503 (offered 27.4.0, installed 26.43.5829)"},
      {"started: the text names the offer", InstallerStartedOutcome("27.4.0", "downloaded"), both,
       "installer started for 27.4.0 (downloaded; installed 26.43.5829)"},
      {"refused by the prefix", RefusedByPrefixOutcome("27.4.0", "26.43"), both,
       "27.4.0 not taken: policy TargetVersionPrefix allows only 26.43.* (installed 26.43.5829)"},
      {"check failed through a proxy", CheckFailedOutcome(base::Wrapf("HTTP POST request failed", routed)),
       installed_only,
       "update check failed: HTTP POST request failed: could not connect (via proxy http://proxy:3128 from the "
       "machine policy ProxyServer; installed 26.43.5829)"},
      {"check failed without a route", CheckFailedOutcome(base::NewError("failed to marshal")), installed_only,
       "update check failed: failed to marshal (installed 26.43.5829)"},
      {"before the version is read", CommandLineOutcome(false, "unknown flag -x\nusage"), not_read,
       "command line refused: unknown flag -x"},
      {"details without versions", InstallerStartedOutcome("27.4.0", "reused from the cache"), not_read,
       "installer started for 27.4.0 (reused from the cache)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OutcomeLine(c.outcome, c.versions), c.line);
  }
}

// The versions the run notes reach the outcome recorded before or after them.
TEST(RunOutcome, TheFinalOutcomeNamesTheNotedVersions) {
  ResetOutcomeForTesting();
  RecordOutcome(WindowClosedOutcome());
  NoteInstalledVersion("26.43.5829");
  NoteOfferedVersion("27.4.0");
  EXPECT_EQ(FinalOutcome().text, "window closed during the download (offered 27.4.0, installed 26.43.5829)");
  ResetOutcomeForTesting();
}

}  // namespace
}  // namespace updater
