// Installer starts that did not take effect, run after run: the log's line,
// the count in the outcome, the back-off after three starts and its end.
#include "updater/install_history.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "runlog/run_log.h"
#include "updater/run_outcome.h"

namespace updater {
namespace {

namespace fs = std::filesystem;

class MemoryStore final : public InstallStartStore {
 public:
  std::optional<InstallStart> Load() override { return record; }
  void Save(const InstallStart& start) override { record = start; }
  std::optional<InstallStart> record;
};

constexpr std::int64_t kDay = 24 * 60 * 60;

struct RunCase {
  const char* name;
  std::string installed;
  std::string offered;
  std::int64_t now;
  // Expected:
  bool backs_off;
  std::int64_t ineffective_starts;  // counted in the outcome; 0: none
};

TEST(InstallHistoryTest, StartsThatDidNotTakeEffectAreCountedAndBackedOff) {
  const fs::path folder = fs::temp_directory_path() / "qx_install_history_test";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::int64_t t0 = 1765900000;
  const RunCase runs[] = {
      {"first start", "26.43.5829", "27.4.0", t0, false, 0},
      {"second run: did not take effect, start again", "26.43.5829", "27.4.0", t0 + 60, false, 1},
      {"third", "26.43.5829", "27.4.0", t0 + 120, false, 2},
      {"fourth: three starts failed, back off", "26.43.5829", "27.4.0", t0 + 180, true, 3},
      {"still within the day", "26.43.5829", "27.4.0", t0 + 120 + kDay - 1, true, 3},
      {"a day after the last start", "26.43.5829", "27.4.0", t0 + 120 + kDay, false, 3},
      {"at once after that start again", "26.43.5829", "27.4.0", t0 + 120 + kDay + 60, true, 4},
      {"another version offered", "26.43.5829", "27.5.0", t0 + 120 + kDay + 120, false, 4},
      {"it did not take either; its first failure", "26.43.5829", "27.5.0", t0 + 120 + kDay + 180, false, 1},
      {"the installed version changed", "27.4.1", "27.5.0", t0 + 120 + kDay + 240, false, 2},
      {"installed at last", "27.5.0", "27.5.0", t0 + 120 + kDay + 300, false, 0},
  };
  MemoryStore store;
  for (const RunCase& run : runs) {
    SCOPED_TRACE(run.name);
    ResetOutcomeForTesting();
    fs::remove(folder / runlog::kLogFileName);
    {
      runlog::ScopedLogForTesting log(folder.string());
      InstallHistory history(store, [&run] { return run.now; });
      history.CheckEarlierStart(run.installed);
      const bool backs_off = history.BackOffFor(run.offered).has_value();
      EXPECT_EQ(backs_off, run.backs_off);
      if (!backs_off && run.installed != run.offered) {
        history.RecordStart(run.offered, "/cache/quarix-apps-installers/plugin.msi", "ZGlnZXN0");
      }
      RecordOutcome(UpToDateOutcome(run.offered, run.installed));
    }
    std::ifstream in(folder / runlog::kLogFileName);
    std::stringstream log;
    log << in.rdbuf();
    const Outcome outcome = FinalOutcome();
    if (run.ineffective_starts == 0) {
      EXPECT_EQ(log.str().find("did not take effect"), std::string::npos) << log.str();
      EXPECT_EQ(outcome.kind, OutcomeClass::kUpToDate) << outcome.text;
    } else {
      EXPECT_NE(log.str().find(" did not take effect (still " + run.installed + ")"), std::string::npos)
          << log.str();
      EXPECT_NE(outcome.text.find("; " + std::to_string(run.ineffective_starts) +
                                  (run.ineffective_starts == 1 ? " start of " : " starts of ")),
                std::string::npos)
          << outcome.text;
      EXPECT_EQ(outcome.kind, OutcomeClass::kInstallNotEffective);
      EXPECT_EQ(outcome.type, runlog::EventType::kError);
    }
  }
  ASSERT_TRUE(store.record);
  EXPECT_EQ(store.record->package, "plugin.msi");
  EXPECT_EQ(store.record->digest, "ZGlnZXN0");
  ResetOutcomeForTesting();
  fs::remove_all(folder);
}

}  // namespace
}  // namespace updater
