// The end of a run as one step: the outcome recorded, the box of a verbose
// run, the downloads still being written removed, the log's last lines, and
// the process ended with the end's status; and the installer start as one
// step with that end. Each end runs in a child process of its own.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "installer_utils/read_file_for_test.h"
#include "installer_utils/unfinished_downloads.h"
#include "runlog/run_log.h"
#include "updater/fetch_installer.h"
#include "updater/installer_start_for_test.h"
#include "updater/output.h"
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
          NoteInstalledVersion("1.0.0");
          NoteOfferedVersion("1.0.0");
          EndRun({UpToDateOutcome(), c.status, box, "No updates"}, c.verbose);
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

void AppendLine(const fs::path& file, const std::string& line) { std::ofstream(file, std::ios::app) << line << "\n"; }

// A close of the window (SIGTERM) at each moment around the installer start,
// with the real window, the real hand-over after it and the real end of the
// process; the package is saved at once, and the installer start and its
// record are written to a file. A close before the start leaves the
// installer unstarted; once it has started, the start is the run's outcome.
TEST(RunEndDeathTest, CloseAroundTheInstallerStart) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string name = "qx_start_close_" + std::to_string(getpid());
  setenv("QX_TEST_START_CLOSE_FOLDER", (fs::temp_directory_path() / name).c_str(), 0);
  const fs::path folder = getenv("QX_TEST_START_CLOSE_FOLDER");
  const fs::path calls = folder / "calls.txt";
  const std::string saved = (folder / "plugin.msi").string();
  const std::string start_line = "installer start: msiexec /qn /i " + saved + ": started";
  struct Case {
    const char* name;
    InstallerStartMoment close_at;
    std::string calls;
    std::vector<std::string> last_lines;
  } cases[] = {
      {"before the start", InstallerStartMoment::kBeforeTheStart, "",
       {"outcome: window closed during the download", "exit status 0"}},
      {"between the start and the record", InstallerStartMoment::kAfterTheStart,
       "start msiexec /qn /i " + saved + "\nrecord 26.44.0 " + saved + "\n",
       {start_line, "outcome: installer started for 26.44.0 (downloaded)", "exit status 0"}},
      {"after the record", InstallerStartMoment::kAfterTheRecord,
       "start msiexec /qn /i " + saved + "\nrecord 26.44.0 " + saved + "\n",
       {start_line, "outcome: installer started for 26.44.0 (downloaded)", "exit status 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    EXPECT_EXIT(
        {
          alarm(30);
          runlog::Open(folder.string());
          SetInstallerStartPauseForTesting([&c](InstallerStartMoment moment, const base::Context& window_context) {
            if (moment != c.close_at) return;
            kill(getpid(), SIGTERM);
            // Until the window's loop has ended and cancelled its Context.
            while (!window_context.WaitFor(std::chrono::seconds(10))) {
            }
          });
          FetchEnvironment env = DefaultFetchEnvironment();  // the real end of the process
          env.download = [&saved](const base::ContextPtr&, const installer_utils::PackageOffer&, checklist::RunStep&) {
            installer_utils::DownloadResult result;
            result.saved_path = saved;
            result.source = installer_utils::kSourceDownloaded;
            return result;
          };
          env.start = [&calls](const std::string& program, const std::vector<std::string>& arguments) {
            std::string call = "start " + program;
            for (const std::string& argument : arguments) call += " " + argument;
            AppendLine(calls, call);
            LogInstallerStart(program, arguments, nullptr);
            return base::Error();
          };
          env.record_start = [&calls](const channels::DesktopInstallerApp& app, const std::string& saved_path) {
            AppendLine(calls, "record " + app.AppVersion + " " + saved_path);
          };
          channels::DesktopInstallerApp app;
          app.AppVersion = "26.44.0";
          app.MsiDownloadUrl = "https://example.test/downloads/plugin.msi";
          RunInstallerUpdate(app, /*verbose=*/false, env);
          EndProcess(0);  // as the caller does once the window has closed
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(installer_utils::ReadFileForTest(calls.string()), c.calls);
    const std::vector<std::string> texts = LogTexts(folder / runlog::kLogFileName);
    const std::size_t from = texts.size() - std::min(texts.size(), c.last_lines.size());
    EXPECT_EQ(std::vector<std::string>(texts.begin() + from, texts.end()), c.last_lines);
    if (c.calls.empty()) {
      EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                              [](const std::string& text) { return text.rfind("installer start:", 0) == 0; }),
                0);
    }
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace updater
