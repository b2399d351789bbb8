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

// The record's text in memory, read and written by the real store.
class MemoryPlace final : public InstallStartPlace {
 public:
  // Keeps a reference, so a test sees each write at once and can put its own text there before a
  // read.
  explicit MemoryPlace(std::optional<std::string>& text) : text_(text) {}
  // Nothing competes for this record, so the lock does nothing; the nil `refused` lets Update go
  // on.
  Locked TakeLock() override { return {std::make_unique<Lock>(), nullptr}; }
  Text Read() override { return Text::Of(text_); }
  void Write(const std::string& text) override { text_ = text; }

 private:
  std::optional<std::string>& text_;
};

// Carries one record across several histories, each of them playing one run. `text` is declared
// before `store`, so it exists before the place refers to it and is destroyed after it.
struct MemoryStore {
  std::optional<InstallStart> Record() const { return text ? ParseInstallStart(*text) : std::nullopt; }

  std::optional<std::string> text;
  InstallStartStore store{std::make_unique<MemoryPlace>(text)};
};

// A log file that does not exist reads as an empty string, so cases that log nothing need no check
// of their own.
std::string ReadLog(const fs::path& folder) {
  std::ifstream in(folder / runlog::kLogFileName);
  std::stringstream log;
  log << in.rdbuf();
  return log.str();
}

// Moves on by one character after a match, so overlapping matches count too: "aa" is found twice
// in "aaa".
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

constexpr std::int64_t kDay = 24 * 60 * 60;

// One run in a sequence. Each row meets the record that the rows before it left, so rows cannot be
// moved or removed on their own.
struct RunCase {
  const char* name;
  std::string installed;
  std::string offered;
  std::int64_t now;
  // Expected:
  bool backs_off;
  // Taken from the record as the run begins, so a start made by the row itself shows up only in
  // the next one.
  std::int64_t ineffective_starts;  // counted in the outcome; 0: none
};

TEST(InstallHistoryTest, StartsThatDidNotTakeEffectAreCountedAndBackedOff) {
  const fs::path folder = fs::temp_directory_path() / "qx_install_history_test";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::int64_t t0 = 1765900000;
  // The first three starts fall at t0, t0 + 60 and t0 + 120. The day runs from the last of them,
  // so t0 + 180 is held and t0 + 120 + kDay is not. That run makes the fourth start, which holds
  // the version again a minute later. The first run offered 27.5.0 still reports the 4 starts of
  // 27.4.0, then begins a new count at 1.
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
  MemoryStore memory;
  for (const RunCase& run : runs) {
    SCOPED_TRACE(run.name);
    // The outcome belongs to the process, not to a history, so what the row before noted must be
    // cleared.
    ResetOutcomeForTesting();
    fs::remove(folder / runlog::kLogFileName);
    {
      runlog::ScopedLogForTesting log(folder.string());
      // A new history over the same store acts like a new process: it knows only what the record
      // says.
      InstallHistory history(memory.store, [&run] { return run.now; });
      history.CheckEarlierStart(run.installed);
      const bool backs_off = history.BackOffFor(run.offered, "ZGlnZXN0").has_value();
      EXPECT_EQ(backs_off, run.backs_off);
      // A held row writes nothing, so the count stays at 3 and the wait is not drawn out by runs
      // that only looked.
      if (!backs_off && run.installed != run.offered) {
        history.RecordStart(run.offered, "/cache/quarix-apps-installers/plugin.msi", "ZGlnZXN0");
      }
      // Each row records an up-to-date outcome, so the error kind expected below comes from the
      // starts that CheckEarlierStart noted.
      RecordOutcome(UpToDateOutcome());
    }
    const std::string log = ReadLog(folder);
    const Outcome outcome = FinalOutcome();
    if (run.ineffective_starts == 0) {
      EXPECT_EQ(log.find("did not take effect"), std::string::npos) << log;
      EXPECT_EQ(outcome.kind, OutcomeClass::kUpToDate) << outcome.text;
    } else {
      EXPECT_NE(log.find(" did not take effect (still " + run.installed + ")"), std::string::npos)
          << log;
      EXPECT_NE(outcome.text.find("; " + std::to_string(run.ineffective_starts) +
                                  (run.ineffective_starts == 1 ? " start of " : " starts of ")),
                std::string::npos)
          << outcome.text;
      EXPECT_EQ(outcome.kind, OutcomeClass::kInstallNotEffective);
      EXPECT_EQ(outcome.type, runlog::EventType::kError);
    }
  }
  // The last row starts nothing, so this is the record of the row before it, with the path cut
  // down to the file name.
  ASSERT_TRUE(memory.Record());
  EXPECT_EQ(memory.Record()->package, "plugin.msi");
  EXPECT_EQ(memory.Record()->digest, "ZGlnZXN0");
  ResetOutcomeForTesting();
  fs::remove_all(folder);
}

TEST(InstallHistoryTest, APackageRepublishedUnderItsVersionIsNotBackedOff) {
  MemoryStore memory;
  const std::int64_t t0 = 1765900000;
  for (std::int64_t run = 0; run < kStartsBeforeBackOff; ++run) {
    // Each history ends with its iteration, before the `run` that its clock refers to.
    InstallHistory history(memory.store, [&] { return t0 + run; });
    history.CheckEarlierStart("26.43.5829");
    history.RecordStart("27.4.0", "/cache/plugin.msi", "Zmlyc3Q=");
  }
  // The starts at t0, t0 + 1 and t0 + 2 reach the limit, so at t0 + 60 their digest is held. The
  // other digest of the same version is free, and its start counts from 1.
  InstallHistory history(memory.store, [&] { return t0 + 60; });
  history.CheckEarlierStart("26.43.5829");
  EXPECT_TRUE(history.BackOffFor("27.4.0", "Zmlyc3Q="));
  EXPECT_FALSE(history.BackOffFor("27.4.0", "Zml4ZWQ="));
  history.RecordStart("27.4.0", "/cache/plugin.msi", "Zml4ZWQ=");
  ASSERT_TRUE(memory.Record());
  EXPECT_EQ(memory.Record()->starts, 1);
  EXPECT_EQ(memory.Record()->digest, "Zml4ZWQ=");
}

// A start refused for a per-machine package: held for the same package from
// the same installed version, never logged or counted as a start that did
// not take effect, and replaced by the next real start, which counts from 1.
TEST(InstallHistoryTest, ARefusedStartIsHeldForTheSamePackageOnlyAndCountsNoStart) {
  const fs::path folder = fs::temp_directory_path() / "qx_install_history_refusal_test";
  fs::remove_all(folder);
  fs::create_directories(folder);
  MemoryStore memory;
  const std::int64_t t0 = 1765900000;
  {
    InstallHistory history(memory.store, [&] { return t0; });
    history.CheckEarlierStart("26.43.5829");
    history.RecordRefusal("27.4.0", "/cache/quarix-apps-installers/plugin.msi", "ZGlnZXN0", kRefusedPerMachine);
  }
  ASSERT_TRUE(memory.text);
  // The newlines on both sides pin the whole line, so a longer name or number cannot match.
  EXPECT_NE(memory.text->find("\nStarts=0\n"), std::string::npos) << *memory.text;
  EXPECT_NE(memory.text->find("\nRefused=per-machine\n"), std::string::npos) << *memory.text;

  ResetOutcomeForTesting();
  fs::remove(folder / runlog::kLogFileName);
  {
    runlog::ScopedLogForTesting log(folder.string());
    InstallHistory history(memory.store, [&] { return t0 + 60; });
    history.CheckEarlierStart("26.43.5829");
    const std::optional<InstallHistory::Refusal> refusal = history.RefusalFor("27.4.0", "ZGlnZXN0");
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->why, kRefusedPerMachine);
    EXPECT_EQ(refusal->package, "plugin.msi");
    // The two holds are separate: a refusal has 0 starts, below the limit of 3, so only RefusalFor
    // answers.
    EXPECT_FALSE(history.BackOffFor("27.4.0", "ZGlnZXN0"));
    EXPECT_FALSE(history.RefusalFor("27.4.0", "b3RoZXI=")) << "republished";
    EXPECT_FALSE(history.RefusalFor("27.5.0", "ZGlnZXN0")) << "another version";
    RecordOutcome(UpToDateOutcome());
  }
  EXPECT_EQ(ReadLog(folder).find("did not take effect"), std::string::npos) << ReadLog(folder);
  // The refused version is newer than the installed one, so this kind shows that CheckEarlierStart
  // returned before it noted any starts.
  EXPECT_EQ(FinalOutcome().kind, OutcomeClass::kUpToDate) << FinalOutcome().text;
  {
    // This run records nothing, so the refusal is still there for the run after it.
    InstallHistory history(memory.store, [&] { return t0 + 120; });
    history.CheckEarlierStart("26.44.0");
    EXPECT_FALSE(history.RefusalFor("27.4.0", "ZGlnZXN0")) << "another installed version";
  }
  {
    // An elevated run starts it: the record is a start again.
    InstallHistory history(memory.store, [&] { return t0 + 180; });
    history.CheckEarlierStart("26.43.5829");
    // Version, digest and installed version are those of the refusal; the new record replaces it
    // whole, and its empty `refused` ends the hold.
    history.RecordStart("27.4.0", "/cache/quarix-apps-installers/plugin.msi", "ZGlnZXN0");
    EXPECT_FALSE(history.RefusalFor("27.4.0", "ZGlnZXN0"));
  }
  ASSERT_TRUE(memory.Record());
  EXPECT_EQ(memory.Record()->starts, 1);
  EXPECT_EQ(memory.Record()->refused, "");
  EXPECT_EQ(memory.text->find("Refused"), std::string::npos) << *memory.text;
  ResetOutcomeForTesting();
  fs::remove_all(folder);
}

// Records no run of this program writes: the numbers are read within their
// ranges or the record is ignored, said once in the log, and replaced by
// the next start; nothing overflows on the way.
TEST(InstallHistoryTest, ARecordWithNumbersOutOfRangeIsIgnoredOnceAndReplaced) {
  const fs::path folder = fs::temp_directory_path() / "qx_install_history_range_test";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::int64_t now = 1765900000;
  // Valid apart from the missing counts, so the two number lines decide whether the record is
  // read. The digest has '=' signs of its own: the reader splits a line at the first one.
  const std::string head = "Version=27.4.0\nPackage=plugin.msi\nDigest=ZA==\nFrom=26.43.5829\n";
  const std::string max_started = std::to_string(kMaxStartedSeconds);
  const std::string max_starts = std::to_string(kMaxStarts);
  // The limits are tried on both sides: kMaxStarts is read and stays the same after one more
  // start, while kMaxStarts + 1 drops the record and the next start writes 1.
  struct Case {
    std::string numbers;
    bool ignored;
    std::int64_t starts_after;  // the count the next start writes
  } cases[] = {
      {"Started=9223372036854775807\nStarts=3\n", true, 1},
      {"Started=1765899000\nStarts=9223372036854775807\n", true, 1},
      {"Started=9223372036854775807\nStarts=9223372036854775807\n", true, 1},
      {"Started=99999999999999999999\nStarts=3\n", true, 1},
      {"Started=-9223372036854775808\nStarts=3\n", true, 1},
      {"Started=" + std::to_string(kMaxStartedSeconds + 1) + "\nStarts=3\n", true, 1},
      {"Started=1765899000\nStarts=" + std::to_string(kMaxStarts + 1) + "\n", true, 1},
      {"Started=1765899000\nStarts=+3\n", true, 1},
      {"Started=" + max_started + "\nStarts=" + max_starts + "\n", false, kMaxStarts},
      {"Started=0\nStarts=0\n", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.numbers);
    fs::remove(folder / runlog::kLogFileName);
    // A new store for each row, because a store logs an unused record only once in its life.
    MemoryStore memory;
    memory.text = head + c.numbers;
    {
      runlog::ScopedLogForTesting log(folder.string());
      InstallHistory history(memory.store, [&] { return now; });
      history.CheckEarlierStart("26.43.5829");
      // False in every row: an ignored record leaves nothing to compare, the row at both limits
      // has a start later than `now`, and the row of zeros has too few starts.
      EXPECT_FALSE(history.BackOffFor("27.4.0", "ZA=="));
      history.RecordStart("27.4.0", "/cache/plugin.msi", "ZA==");
    }
    const std::string log = ReadLog(folder);
    // The bad record is met twice, by Load and again by Update, yet only one line may appear.
    EXPECT_EQ(Count(log, "installer-start record ignored: "), c.ignored ? 1u : 0u) << log;
    const std::optional<InstallStart> written = memory.Record();
    ASSERT_TRUE(written);
    EXPECT_EQ(written->started, now);
    EXPECT_EQ(written->starts, c.starts_after);
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace updater
