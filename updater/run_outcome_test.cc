// An earlier installer start that did not take effect, against each way a
// run can end: which outcomes it turns into an installation failure and
// which keep their own id and type.
#include "updater/run_outcome.h"

#include <gtest/gtest.h>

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
      {"up to date", UpToDateOutcome("27.4.0", "26.43.5829"), OutcomeClass::kInstallNotEffective, EventType::kError},
      {"started", InstallerStartedOutcome("27.4.0", "downloaded"), OutcomeClass::kInstallNotEffective,
       EventType::kError},
      {"turned off", TurnedOffByPolicyOutcome(), OutcomeClass::kInstallNotEffective, EventType::kError},
      {"check failed", CheckFailedOutcome(base::NewError("could not connect")), OutcomeClass::kCheckFailed,
       EventType::kError},
      {"window closed", WindowClosedOutcome(), OutcomeClass::kDownloadFailed, EventType::kWarning},
      {"ended before the download", EndedBeforeTheDownloadOutcome("SIGTERM"), OutcomeClass::kCheckFailed,
       EventType::kWarning},
      {"report only", ReportOnlyOutcome("27.4.0", "26.43.5829"), OutcomeClass::kReportedOnly, EventType::kWarning},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetOutcomeForTesting();
    NoteIneffectiveStarts("27.4.0", 2);
    RecordOutcome(c.outcome);
    const Outcome final_outcome = FinalOutcome();
    EXPECT_EQ(final_outcome.text, c.outcome.text + "; 2 starts of 27.4.0 did not take effect");
    EXPECT_EQ(final_outcome.kind, c.kind);
    EXPECT_EQ(final_outcome.type, c.type);
  }
  ResetOutcomeForTesting();
}

}  // namespace
}  // namespace updater
