// The download display on a real pseudo-terminal and on a plain file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/std_stream.h"
#include "installer_utils/download_once.h"
#include "progressloadingwindow/pseudo_terminal_for_test_posix.h"
#include "site_sync/download_display.h"

namespace site_sync {
namespace {

using checklist::ParamMap;

// The download's own reports, as it makes them: a percentage, then the MiB.
void Report(DownloadDisplay& display, std::int8_t percent, std::int64_t done_mib) {
  display.SetProgressPercentage(percent);
  display.SetLocalizedMessage(installer_utils::kMsgDownloadProgress,
                              ParamMap{{"downloaded", done_mib}, {"total", std::int64_t{4}}});
}

TEST(DownloadDisplayPosixTest, ATerminalGetsOneBarRedrawnInPlace) {
  progressloadingwindow::PseudoTerminalStderr terminal(200, STDOUT_FILENO);
  ASSERT_TRUE(StdoutIsTerminal());
  {
    DownloadDisplay display("p.msi", StdoutIsTerminal());
    Report(display, 0, 0);
    Report(display, 50, 2);
    // A retry's line goes above the bar, which is drawn again below it.
    base::WriteLine(base::StdStream::kOut, "retrying");
    Report(display, 100, 4);
  }
  const std::string drawn = terminal.Stop();
  const std::string half = "\rp.msi [###############               ] 50% 2/4 MiB";
  const std::string blank = "\r" + std::string(half.size() - 1, ' ') + "\r";
  EXPECT_NE(drawn.find(half + blank + "retrying\r\n" + half), std::string::npos) << drawn;
  // The bar's line ends with the display.
  EXPECT_TRUE(drawn.ends_with("\rp.msi [##############################] 100% 4/4 MiB\r\n")) << drawn;
}

TEST(DownloadDisplayPosixTest, AFileGetsALineAtEachQuarter) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("qx_site_sync_display_" + std::to_string(getpid()));
  const int saved = dup(STDOUT_FILENO);
  const int out = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(out, 0);
  dup2(out, STDOUT_FILENO);
  close(out);
  const bool terminal = StdoutIsTerminal();
  {
    DownloadDisplay display("p.msi", terminal);
    for (std::int8_t percent : {0, 10, 24, 25, 60, 99, 100}) Report(display, percent, 0);
  }
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::ifstream in(file);
  const std::string written{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::filesystem::remove(file);
  EXPECT_FALSE(terminal);
  EXPECT_EQ(written, "p.msi: 0%\np.msi: 25%\np.msi: 50%\np.msi: 75%\np.msi: 100%\n");
}

}  // namespace
}  // namespace site_sync
