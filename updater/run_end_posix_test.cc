// The end of a run as one step: the outcome recorded, the box of a verbose
// run, the downloads still being written removed, the log's last lines, and
// the process ended with the end's status. Each end runs in a child process
// of its own.
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "installer_utils/read_file_for_test.h"
#include "installer_utils/unfinished_downloads.h"
#include "runlog/run_log.h"
#include "updater/run_outcome.h"

namespace updater {
namespace {

namespace fs = std::filesystem;

// The texts of the log's lines, without the time and the process id.
std::vector<std::string> LogTexts(const fs::path& log) {
  std::vector<std::string> texts;
  std::istringstream lines(installer_utils::ReadFileForTest(log.string()));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t after_time = line.find(' ');
    texts.push_back(line.substr(line.find(' ', after_time + 1) + 1));
  }
  return texts;
}

TEST(RunEndDeathTest, RecordsShowsRemovesLogsAndEnds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The children run this test again from the start: they find the parent's
  // folder in the environment they inherit.
  const std::string name = "qx_run_end_" + std::to_string(getpid());
  setenv("QX_TEST_RUN_END_FOLDER", (fs::temp_directory_path() / name).c_str(), 0);
  const fs::path folder = getenv("QX_TEST_RUN_END_FOLDER");
  const fs::path partial = folder / "plugin.msi.part";
  const std::string box = "You are on version 1.0.0, 1.0.0 is newest!";
  struct Case {
    const char* name;
    bool verbose;
    int status;
    std::vector<std::string> last_lines;
  } cases[] = {
      {"verbose: the box", true, 0,
       {"message box \"No updates\": " + box, "outcome: up to date (offered 1.0.0, installed 1.0.0)",
        "exit status 0"}},
      {"quiet: no box", false, 2, {"opened", "outcome: up to date (offered 1.0.0, installed 1.0.0)", "exit status 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    EXPECT_EXIT(
        {
          runlog::Open(folder.string());
          runlog::Write("opened");
          installer_utils::UnfinishedDownload::Opened opened =
              installer_utils::UnfinishedDownload::Open(partial.string(), installer_utils::CreateTruncate);
          if (opened.err) _exit(100);
          // Still being written when the process ends.
          static_cast<void>(opened.download.release());
          EndRun({UpToDateOutcome("1.0.0", "1.0.0"), c.status, box, "No updates"}, c.verbose);
        },
        ::testing::ExitedWithCode(c.status), "");
    EXPECT_FALSE(fs::exists(partial));
    const std::vector<std::string> texts = LogTexts(folder / runlog::kLogFileName);
    // No ASSERT here: a child passes through the earlier cases' checks.
    const std::size_t from = texts.size() - std::min(texts.size(), c.last_lines.size());
    EXPECT_EQ(std::vector<std::string>(texts.begin() + from, texts.end()), c.last_lines);
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace updater
