/*
 * Checks how the run log formats, stores and guards its lines. The format tests compare whole
 * strings built from fixed stamps. The rest use real files, either through a LogFile, whose Append
 * takes finished bytes, or through Write, HoldUntilOpen, Open and Seal, which act on one shared
 * log that ScopedLogForTesting sets up. Files are read back as raw bytes, so a changed line end or
 * a stray byte fails a test.
 */
#include "runlog/run_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace runlog {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// The line end that FormatLine and Write are expected to add here; Append adds none, so tests that
// call it pass their own.
constexpr const char* kEnd = "\r\n";
#else
constexpr const char* kEnd = "\n";
#endif

// A fresh folder per test, removed afterwards.
class RunLogTest : public ::testing::Test {
 protected:
  // The folder bears only the test's name, so two fixture tests must not share one. Clearing it
  // first removes what a run that never reached TearDown left behind.
  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = fs::temp_directory_path() / (std::string("qx_runlog_") + info->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  std::string Folder() const { return folder_.string(); }
  fs::path LogPath() const { return folder_ / kLogFileName; }
  fs::path RotatedPath() const { return folder_ / (std::string(kLogFileName) + kRotatedSuffix); }

  // Binary mode keeps line ends as they are on Windows. A missing file reads as an empty string
  // and shows up in the caller's comparison.
  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }
  static void WriteFile(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }
  static std::vector<std::string> Lines(const std::string& content) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = content.find(kEnd, start)) != std::string::npos; start = end + strlen(kEnd)) {
      lines.push_back(content.substr(start, end - start));
    }
    // The loop leaves start just past the last line end. For "a\nb" with a one-byte line end,
    // start is 2 and the size 3, so a torn last line fails here; an empty log passes with no
    // lines.
    EXPECT_EQ(start, content.size()) << "the log ends with a whole line";
    return lines;
  }

 private:
  fs::path folder_;
};

TEST(RunLogFormatTest, ControlCharactersAreEscapedSoOneEntryStaysOneLine) {
  // Some literals are split after a hex escape, since a following "b" would be read as another
  // digit. The text with a NUL gets an explicit length of 9, because construction from a plain
  // literal stops at the first NUL.
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"Verbose false", "Verbose false"},
      {"first\nsecond", "first\\nsecond"},
      {"a\r\nforged 2026-01-01T00:00:00+00:00 1 line", "a\\r\\nforged 2026-01-01T00:00:00+00:00 1 line"},
      {"  -v\tVerbose output", "  -v\tVerbose output"},
      {std::string("nul\0bell\a", 9) + "\x1b" + "\x7f", "nul\\x00bell\\x07\\x1B\\x7F"},
      {"C:\\Users\\A B\\p.msi", "C:\\\\Users\\\\A B\\\\p.msi"},
      // Characters that read as an escape are not one: the backslash is doubled.
      {"App: x\\noutcome: installer started", "App: x\\\\noutcome: installer started"},
      {"Ladataan 1/2MB \xE2\x80\xA6 \xD7\xA9", "Ladataan 1/2MB \xE2\x80\xA6 \xD7\xA9"},
      // Line ends for other readers: U+2028, U+2029 and NEL (U+0085).
      {"App: x\xE2\x80\xA8installer start: C:\\evil.msi: started\xE2\x80\xA9y\xC2\x85z",
       "App: x\\u2028installer start: C:\\\\evil.msi: started\\u2029y\\u0085z"},
      // The other C1 controls (U+009B starts a terminal sequence, like ESC [).
      {"a\xC2\x80" "b\xC2\x9B" "2Jc\xC2\x9F", "a\\u0080b\\u009B2Jc\\u009F"},
      // Bidirectional controls, which show the text in another order.
      {"evil\xE2\x80\xAEgpj.msi", "evil\\u202Egpj.msi"},
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD", "\\u202A\\u202B\\u202C\\u202D"},
      {"\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", "\\u2066\\u2067\\u2068\\u2069"},
      {"\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", "\\u200E\\u200F\\u061C"},
      // Neighbours that are ordinary text stay as they are.
      {"\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xC2\xA0",
       "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xC2\xA0"},
      // Bytes that are no UTF-8, an over-long form and a surrogate: escaped byte by byte.
      {"a\x85" "b\xC0\x8A" "c\xED\xA0\x80", "a\\x85b\\xC0\\x8Ac\\xED\\xA0\\x80"},
      {"cut \xE2\x80", "cut \\xE2\\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeControls(c.text), c.expected) << c.text;
}

// One entry takes at most kMaxEntryBytes of text, escapes included, and says
// how much of the original was cut; a short one is whole.
TEST(RunLogFormatTest, AnEntryIsCutAtItsCapAndSaysSo) {
  const std::size_t kMaxEntryBytes = 8 * 1024;
  const std::string stamp = "2026-12-15T09:30:12+01:00 4242 ";
  struct Case {
    const char* name;
    std::string text;
    std::string kept;  // the text before "… (N bytes cut)", or all of it
    // Counted in bytes of the original text, not of its escaped form: 8192 newlines fill the cap
    // as 4096 two-byte escapes, so 4096 are cut.
    std::size_t cut;
  } cases[] = {
      {"short", "body: oops", "body: oops", 0},
      {"exactly the cap", std::string(kMaxEntryBytes, 'a'), std::string(kMaxEntryBytes, 'a'), 0},
      {"8 MiB", "body: " + std::string(8 << 20, 'x'), "body: " + std::string(kMaxEntryBytes - 6, 'x'),
       (8u << 20) - (kMaxEntryBytes - 6)},
      // The cut falls before a character that would not fit whole, escapes included.
      {"three-byte characters", std::string(kMaxEntryBytes - 1, 'a') + "\xE2\x82\xAC",
       std::string(kMaxEntryBytes - 1, 'a'), 3},
      {"escapes", std::string(kMaxEntryBytes, '\n'), [] {
         std::string kept;
         for (std::size_t i = 0; i < kMaxEntryBytes / 2; ++i) kept += "\\n";
         return kept;
       }(), kMaxEntryBytes / 2},
  };
  // In the 8 MiB row "body: " takes 6 bytes of the cap, 8186 x's follow, and 8388608 - 8186 =
  // 8380422 are cut. In the three-byte row 8191 + 3 passes 8192, so the whole character goes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string line = FormatLine("2026-12-15T09:30:12+01:00", 4242, c.text);
    std::string expected = stamp + c.kept;
    if (c.cut) expected += "\xE2\x80\xA6 (" + std::to_string(c.cut) + " bytes cut)";
    EXPECT_EQ(line, expected + kEnd);
    // The stamp and the cut notice come on top of the cap. For the 8 MiB row the notice takes 23
    // bytes and the line end at most 2, within the 40 allowed.
    EXPECT_LE(line.size(), stamp.size() + kMaxEntryBytes + 40);
  }
}

// An event's text is escaped as a log entry is, and holds no "%": the
// event viewer would expand "%1" and "%%1" in it. The cut never splits an
// escape.
TEST(RunLogFormatTest, EventTextKeepsNoPercentAndIsCutBetweenEscapes) {
  const std::size_t kMaxEntryBytes = 8 * 1024;
  struct Case {
    const char* name;
    std::string text, expected;
  } cases[] = {
      {"parameter message", "outcome: update check failed: %%1 (exit status 0)",
       "outcome: update check failed: \\x25\\x251 (exit status 0)"},
      {"insertion and backslash", "C:\\%1\\x\n", "C:\\\\\\x251\\\\x\\n"},
      {"cut before an escape that would not fit whole", std::string(kMaxEntryBytes - 3, 'a') + "%%",
       std::string(kMaxEntryBytes - 3, 'a') + "\xE2\x80\xA6 (2 bytes cut)"},
  };
  // In the last row 8189 + 4 = 8193 would pass the cap with a single \x25, so both percent signs
  // go and the notice counts 2 original bytes.
  for (const Case& c : cases) EXPECT_EQ(EventText(c.text), c.expected) << c.name;
  // The log's own line of the same text keeps its "%".
  EXPECT_EQ(FormatLine("t", 1, "%%1"), std::string("t 1 %%1") + kEnd);
}

TEST(RunLogFormatTest, LineIsTimestampProcessIdAndText) {
  EXPECT_EQ(FormatLine("2026-12-15T09:30:12+01:00", 4242, "M Download\nsaved"),
            std::string("2026-12-15T09:30:12+01:00 4242 M Download\\nsaved") + kEnd);
}

TEST_F(RunLogTest, WriteAppendsStampedLinesAndLaterRunsAppendToo) {
  WriteFile(LogPath(), std::string("earlier run") + kEnd);
  {
    ScopedLogForTesting log(Folder());
    Write("Verbose false");
    Write("exit status 0");
  }
  std::vector<std::string> lines = Lines(Read(LogPath()));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "earlier run");
#ifdef _WIN32
  const std::string pid = std::to_string(GetCurrentProcessId());
#else
  const std::string pid = std::to_string(getpid());
#endif
  // The whole line must match: a time with a numeric offset (a trailing Z would fail), this
  // process's ID, then the text as group 1.
  const std::regex stamped(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d )" + pid + " (.*)");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(lines[1], match, stamped)) << lines[1];
  EXPECT_EQ(match[1], "Verbose false");
  ASSERT_TRUE(std::regex_match(lines[2], match, stamped)) << lines[2];
  EXPECT_EQ(match[1], "exit status 0");
}

TEST_F(RunLogTest, HeldLinesBeginTheLogOpenedLaterAndNothingIsWrittenBefore) {
  ScopedLogForTesting no_log("");
  // From here Write keeps its lines in memory; Open later puts them at the head of the log in the
  // order written.
  HoldUntilOpen();
  Write("Verbose false");
  Write("On build: 26.43.5829");
  EXPECT_FALSE(fs::exists(LogPath())) << "nothing reaches the disk before the log is opened";
  // Past the cap held lines are dropped rather than kept in memory.
  const std::size_t long_lines = kMaxHeldBytes / kMaxEntryBytes + 2;
  for (std::size_t i = 0; i < long_lines; ++i) Write(std::string(kMaxEntryBytes, 'x'));
  Open(Folder());
  const std::size_t held_bytes = fs::file_size(LogPath());
  EXPECT_LE(held_bytes, kMaxHeldBytes);
  Write("waited 3 s before the update check (policy)");
  std::vector<std::string> lines = Lines(Read(LogPath()));
  ASSERT_GE(lines.size(), 3u);
  // With nothing dropped there would be long_lines + 3 lines: two short ones first, the long ones,
  // and one written after the opening.
  EXPECT_LT(lines.size(), long_lines + 3) << "some long lines were dropped";
  const std::vector<std::string> texts = {"Verbose false", "On build: 26.43.5829"};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(lines[i].substr(lines[i].size() - texts[i].size()), texts[i]) << lines[i];
  }
  EXPECT_EQ(lines.back().substr(lines.back().size() - 8), "(policy)") << lines.back();
}

TEST_F(RunLogTest, NothingIsWrittenAfterTheRecordIsSealed) {
  ScopedLogForTesting log(Folder());
  Write("exit status 0");
  Seal();
  Write("M Download paused");
  std::vector<std::string> lines = Lines(Read(LogPath()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(lines[0].size() - 13), "exit status 0");
}

// A task that goes on writing while the run ends (the window was closed):
// its lines land before the run's last two or not at all, in every trial.
TEST_F(RunLogTest, TheLastLinesStayLastUnderAWriterThatNeverStops) {
  constexpr int kTrials = 300;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    fs::remove(LogPath());
    ScopedLogForTesting log(Folder());
    // Raised after Write returns, so a value of 1 means one line has already gone through the log.
    std::atomic<int> written{0};
    std::atomic<bool> stop{false};
    std::thread task([&] {
      while (!stop) {
        Write("M Download paused");
        ++written;
      }
    });
    // The task is writing when the run ends.
    while (written < 1 + trial % 7) std::this_thread::yield();
    // Both lines go in one call, so that no line of the task may land between them. The wait above
    // lets 1 to 7 task lines pass first, which shifts the moment of the seal from trial to trial.
    WriteLastAndSeal({"outcome: window closed during the download", "exit status 0"});
    // One more count may come from a Write begun before this read, so three more mean at least two
    // Writes begun after the seal. Write must return then rather than block, or the wait below
    // never ends.
    const int written_at_seal = written;
    // It writes on after the seal.
    while (written < written_at_seal + 3) std::this_thread::yield();
    stop = true;
    // Joined before the assertions: a failed ASSERT returns from the test, and destroying a thread
    // that is still joinable ends the process.
    task.join();
    const std::vector<std::string> lines = Lines(Read(LogPath()));
    ASSERT_GE(lines.size(), 3u);
    // Cuts after the second space, past the stamp and the process ID, so a line ending in "4242
    // exit status 0" gives "exit status 0".
    const auto text = [](const std::string& line) { return line.substr(line.find(' ', line.find(' ') + 1) + 1); };
    ASSERT_EQ(text(lines.back()), "exit status 0");
    ASSERT_EQ(text(lines[lines.size() - 2]), "outcome: window closed during the download");
    for (std::size_t i = 0; i + 2 < lines.size(); ++i) ASSERT_EQ(text(lines[i]), "M Download paused");
  }
}

TEST_F(RunLogTest, LinesAreNotHeldOnceTheLogCouldNotBeOpened) {
  ScopedLogForTesting no_log("");
  HoldUntilOpen();
  Write("Verbose false");
  fs::create_directories(LogPath());  // a folder at the log's place
  // This failed Open gives up the held line and ends the holding, so neither it nor the line
  // written before the next Open turns up later.
  Open(Folder());
  fs::remove(LogPath());
  Write("exit status 0");
  Open(Folder());
  Write("next");
  std::vector<std::string> lines = Lines(Read(LogPath()));
  ASSERT_EQ(lines.size(), 1u) << Read(LogPath());
  EXPECT_EQ(lines[0].substr(lines[0].size() - 4), "next");
}

// The size is checked when the log is opened, and only one above the cap moves the file: exactly
// kRotateAboveBytes stays, one byte more goes.
TEST_F(RunLogTest, ALogPastTheCapIsMovedAsideAtOpen) {
  struct Case {
    const char* name;
    std::int64_t size;
    bool rotated;
  } cases[] = {
      {"small", 100, false},
      {"exactly at the cap", kRotateAboveBytes, false},
      {"one byte past the cap", kRotateAboveBytes + 1, true},
  };
  for (const Case& c : cases) {
    const std::string old_content(static_cast<std::size_t>(c.size), 'x');
    WriteFile(LogPath(), old_content);
    WriteFile(RotatedPath(), "an older rotated log");
    std::unique_ptr<LogFile> log = LogFile::Open(Folder());
    ASSERT_TRUE(log) << c.name;
    log->Append("new line\n");
    log.reset();
    if (c.rotated) {
      EXPECT_EQ(Read(RotatedPath()), old_content) << c.name << ": the old log replaces the older rotated one";
      EXPECT_EQ(Read(LogPath()), "new line\n") << c.name << ": a new log is begun";
    } else {
      EXPECT_EQ(Read(RotatedPath()), "an older rotated log") << c.name;
      EXPECT_EQ(Read(LogPath()), old_content + "new line\n") << c.name;
    }
  }
}

TEST_F(RunLogTest, ASecondInstanceRotatesWhileTheFirstStillAppends) {
  std::unique_ptr<LogFile> first = LogFile::Open(Folder());
  ASSERT_TRUE(first);
  // The filler is as long as the cap, so with its newline the file is one byte past it and the
  // second Open moves it aside.
  const std::string filler(static_cast<std::size_t>(kRotateAboveBytes), 'f');
  first->Append(filler + "\n");
  std::unique_ptr<LogFile> second = LogFile::Open(Folder());
  ASSERT_TRUE(second) << "the open file of the first instance does not stop the move";
  // The first instance holds the file it opened, not the name, so its line follows the old log to
  // the rotated name.
  first->Append("first goes on\n");
  second->Append("second begins\n");
  first.reset();
  second.reset();
  EXPECT_EQ(Read(RotatedPath()), filler + "\nfirst goes on\n");
  EXPECT_EQ(Read(LogPath()), "second begins\n");
}

TEST_F(RunLogTest, LinesOfConcurrentWritersNeverInterleave) {
  // Two instances of the program each hold the file open, and each writes
  // from two threads (the main thread and the download task).
  std::unique_ptr<LogFile> instances[2] = {LogFile::Open(Folder()), LogFile::Open(Folder())};
  ASSERT_TRUE(instances[0] && instances[1]);
  constexpr int kWriters = 4;
  constexpr int kLinesEach = 3000;
  auto writer = [](LogFile* log, char letter) {
    for (int i = 0; i < kLinesEach; ++i) {
      // Lengths run from 20 to 319 bytes and change with each line (i = 0 gives 20, i = 1 gives
      // 57, i = 9 gives 53), so overlapping writes do not line up by chance.
      log->Append(std::string(static_cast<std::size_t>(20 + (i * 37) % 300), letter) + "\n");
    }
  };
  std::vector<std::thread> threads;
  // Writers a and c share the first instance, b and d the second, so threads on one LogFile are
  // covered as well as two open files.
  for (int w = 0; w < kWriters; ++w) threads.emplace_back(writer, instances[w % 2].get(), static_cast<char>('a' + w));
  for (std::thread& t : threads) t.join();
  instances[0].reset();
  instances[1].reset();
  const std::string content = Read(LogPath());
  int count[kWriters] = {};
  std::size_t start = 0;
  for (std::size_t end; (end = content.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = content.substr(start, end - start);
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.find_first_not_of(line[0]), std::string::npos) << "a line holds only one writer's letter";
    ++count[line[0] - 'a'];
  }
  EXPECT_EQ(start, content.size());
  // Unmixed lines alone would not show a lost one; the counts do.
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(count[w], kLinesEach) << "writer " << w;
}

TEST_F(RunLogTest, ALogThatCannotBeOpenedIsDroppedSilently) {
  // No folder at all.
  EXPECT_FALSE(LogFile::Open((fs::path(Folder()) / "missing").string()));
  // A folder where the log should be.
  fs::create_directory(LogPath());
  EXPECT_FALSE(LogFile::Open(Folder()));
  ScopedLogForTesting log(Folder());
  Write("goes nowhere");
  EXPECT_TRUE(fs::is_directory(LogPath()));
  EXPECT_TRUE(fs::is_empty(LogPath()));
}

TEST_F(RunLogTest, ALogThatCannotBeMovedAsideIsNotWrittenPastTheCap) {
  const std::string big(static_cast<std::size_t>(kRotateAboveBytes + 1), 'x');
  WriteFile(LogPath(), big);
  fs::create_directory(RotatedPath());
  // A folder with something in it can be neither replaced by a rename nor deleted by a plain
  // remove, so the move must fail.
  fs::create_directory(RotatedPath() / "occupied");
  EXPECT_FALSE(LogFile::Open(Folder()));
  EXPECT_EQ(fs::file_size(LogPath()), big.size());
}

#ifndef _WIN32
TEST_F(RunLogTest, ASymbolicLinkAtTheLogsPlaceIsNeverFollowed) {
  const fs::path target = fs::path(Folder()) / "elsewhere";
  WriteFile(target, "precious");
  fs::create_symlink(target, LogPath());
  EXPECT_FALSE(LogFile::Open(Folder()));
  EXPECT_EQ(Read(target), "precious");

  // A dangling link must not create its target either.
  fs::remove(LogPath());
  // The removal above took the link itself, not what it points to, so the target needs its own.
  fs::remove(target);
  fs::create_symlink(target, LogPath());
  EXPECT_FALSE(LogFile::Open(Folder()));
  EXPECT_FALSE(fs::exists(target));
}

// Whatever stands at the log's place and is not the user's own single-named
// file is left alone, at once, and the refusal is said on standard error.
TEST_F(RunLogTest, WhatIsNotTheUsersOwnLogIsRefusedWithoutBlockingAndSaid) {
  struct {
    const char* name;
    std::function<void()> plant;
    const char* why;
  } cases[] = {
      {"fifo", [this] { ASSERT_EQ(mkfifo(LogPath().c_str(), 0600), 0); }, "is not a regular file"},
      {"folder", [this] { fs::create_directory(LogPath()); }, "is not a regular file"},
      {"link", [this] { fs::create_symlink(fs::path(Folder()) / "elsewhere", LogPath()); }, "is a symbolic link"},
      {"hard link",
       [this] {
         // The log's name becomes the second name of an ordinary file, so its type alone does not
         // tell it apart; its link count does.
         WriteFile(fs::path(Folder()) / "other-name", "theirs\n");
         fs::create_hard_link(fs::path(Folder()) / "other-name", LogPath());
       },
       "has other names (hard links)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(LogPath());
    c.plant();
    testing::internal::CaptureStderr();
    // Nothing reads the fifo, so an open for writing that waited for a reader would hang here.
    EXPECT_FALSE(LogFile::Open(Folder()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "log " + LogPath().string() + " not used: " + c.why + "\n");
  }
  // The log's name is still a hard link to this file, so a byte appended through it would show
  // here.
  EXPECT_EQ(Read(fs::path(Folder()) / "other-name"), "theirs\n");
  fs::remove_all(LogPath());
}
#endif

}  // namespace
}  // namespace runlog
