// The writer between body and file, and the progress arithmetic, on real
// files in a scratch folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "installer_utils/download_once.h"
#include "installer_utils/read_file_for_test.h"
#include "installer_utils/recording_step_for_test.h"

namespace installer_utils {
namespace {

namespace fs = std::filesystem;

// Every test writes to "out.part" in a folder named after itself, so tests running at the same
// time do not share a file. A writerWrapper gets only a raw pointer to its output; the OpenResult
// in the test owns the file and is declared first, so it outlives the wrapper.
class WriterWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("qx_writer_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string PathOf(const std::string& name) const { return (folder_ / name).string(); }

  static std::string ReadAll(const std::string& path) { return ReadFileForTest(path); }

  fs::path folder_;
};

TEST_F(WriterWrapperTest, DigestsCountsAndReportsEachChunkBeforeTheFileGetsIt) {
  OpenResult opened = CreateTruncate(PathOf("out.part"));
  ASSERT_EQ(opened.err, nullptr) << base::ErrorText(opened.err);
  writerWrapper wrapper;
  wrapper.Out = opened.file.get();
  wrapper.TotalBytes = 6;
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  std::vector<std::string> file_at_progress;
  const std::string path = PathOf("out.part");
  wrapper.Progress = [&](std::int64_t done, std::int64_t total) {
    progress.emplace_back(done, total);
    // Reads the file from inside Write, while it is still open. At 3 of 6 it is empty and at 6 of
    // 6 it holds "abc", which shows two things: progress runs before its own chunk is written, and
    // an earlier chunk is visible without waiting for Close.
    file_at_progress.push_back(ReadAll(path));
  };
  EXPECT_EQ(wrapper.Hash(), "") << "no byte accepted, no digest state";

  Writer::Result first = wrapper.Write("abc", 3);
  EXPECT_EQ(first.written, 3u);
  EXPECT_EQ(first.err, nullptr);
  Writer::Result second = wrapper.Write("def", 3);
  EXPECT_EQ(second.written, 3u);
  opened.file->Close();

  EXPECT_EQ(wrapper.bytesSoFar, 6);
  EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{3, 6}, {6, 6}}));
  EXPECT_EQ(file_at_progress, (std::vector<std::string>{"", "abc"})) << "progress precedes the file write";
  EXPECT_EQ(ReadAll(path), "abcdef");
  // SHA-512("abcdef")
  EXPECT_EQ(wrapper.Hash(), "4y7xliPo7Z0mf2V6gZRLPQetu3aFGAaOiENXRVZOjUFQoKcDvip9iLYePTkMK7l+LUwxH9xp1rEmfwX1mqkg5w==");
  // SHA-512 gives 64 bytes, that is 21 groups of three and one byte over. Base64 turns this into
  // 22 groups of four characters, 88 in all, the last ending in "==".
  EXPECT_EQ(wrapper.Hash().size(), 88u);
}

TEST_F(WriterWrapperTest, CancelledContextStopsTheChunkBeforeAnythingCounts) {
  OpenResult opened = CreateTruncate(PathOf("out.part"));
  ASSERT_EQ(opened.err, nullptr);
  auto ctx = base::Context::WithCancel();
  writerWrapper wrapper;
  wrapper.Out = opened.file.get();
  wrapper.TotalBytes = 10;
  wrapper.Context = ctx;
  int progress_calls = 0;
  wrapper.Progress = [&](std::int64_t, std::int64_t) { ++progress_calls; };

  ASSERT_EQ(wrapper.Write("12", 2).err, nullptr);
  // Cancelled between two chunks: the first has gone through whole, and the second must leave no
  // trace in the count, the progress or the file.
  ctx->Cancel();
  Writer::Result stopped = wrapper.Write("34", 2);
  opened.file->Close();

  EXPECT_EQ(stopped.written, 0u);
  // The position is the count before the refused chunk: 2 of 10, not 4.
  EXPECT_EQ(base::ErrorText(stopped.err), "paused download at 2/10");
  EXPECT_EQ(wrapper.bytesSoFar, 2);
  EXPECT_EQ(progress_calls, 1);
  EXPECT_EQ(ReadAll(PathOf("out.part")), "12");
}

TEST_F(WriterWrapperTest, OversizedChunkIsCountedAndReportedButNeverWritten) {
  OpenResult opened = CreateTruncate(PathOf("out.part"));
  ASSERT_EQ(opened.err, nullptr);
  writerWrapper wrapper;
  wrapper.Out = opened.file.get();
  wrapper.TotalBytes = 4;
  std::int64_t last_done = 0;
  wrapper.Progress = [&](std::int64_t done, std::int64_t) { last_done = done; };

  ASSERT_EQ(wrapper.Write("abcd", 4).err, nullptr) << "exactly the expected size is fine";
  // The count becomes 5 against an expected 4, so the chunk is refused. The count and the progress
  // keep the 5 while the file stays at 4 bytes, so after this error bytesSoFar is not the file's
  // length.
  Writer::Result over = wrapper.Write("e", 1);
  opened.file->Close();

  EXPECT_TRUE(base::Is(over.err, errBodyExceedsExpectedSize));
  EXPECT_EQ(over.written, 0u);
  EXPECT_EQ(wrapper.bytesSoFar, 5);
  EXPECT_EQ(last_done, 5);
  EXPECT_EQ(ReadAll(PathOf("out.part")), "abcd");
}

TEST_F(WriterWrapperTest, WithoutExpectedSizeAnyLengthIsWritten) {
  OpenResult opened = CreateTruncate(PathOf("out.part"));
  ASSERT_EQ(opened.err, nullptr);
  writerWrapper wrapper;
  wrapper.Out = opened.file.get();
  // Zero means that the size is unknown and switches the limit off; taken as a real limit, it
  // would refuse the very first byte.
  wrapper.TotalBytes = 0;
  std::string chunk(100000, 'x');
  EXPECT_EQ(wrapper.Write(chunk.data(), chunk.size()).written, chunk.size());
  opened.file->Close();
  EXPECT_EQ(fs::file_size(PathOf("out.part")), chunk.size());
}

#ifndef _WIN32
TEST_F(WriterWrapperTest, FailedFileWriteIsAPathError) {
  // /dev/full accepts the open and refuses every write with "no space".
  OpenResult opened = CreateTruncate("/dev/full");
  ASSERT_EQ(opened.err, nullptr) << base::ErrorText(opened.err);
  writerWrapper wrapper;
  wrapper.Out = opened.file.get();
  // The failure shows up in Write itself and not only at Close, so a full disk stops the download
  // at the chunk that did not fit.
  Writer::Result result = wrapper.Write("abc", 3);
  auto path_error = base::As<PathError>(result.err);
  ASSERT_NE(path_error, nullptr) << base::ErrorText(result.err);
  EXPECT_EQ(path_error->Op, "write");
  EXPECT_EQ(path_error->Path, "/dev/full");
  EXPECT_EQ(base::ErrorText(result.err), "write /dev/full: No space left on device");
  EXPECT_EQ(wrapper.bytesSoFar, 3) << "counted before the file write";
}
#endif

// The reporter computes a whole percentage, narrows it to a signed 8-bit value and reports only
// when that value differs from the last one. Of the ten calls three are silent, and each of the
// other seven gives a percentage and a message with whole MiB, rounded down.
TEST(ProgressReporterTest, ReportsEachChangeOfTheNarrowedPercentage) {
  RecordingStep step;
  progressReporter report(step);
  const std::int64_t mib = 1048576;
  // A total of zero or less must return before the division, and must leave the remembered value
  // at -1 so that the first real 0 is still reported.
  report(1, 0);          // no expected size: nothing
  report(1, -5);         // nothing
  report(0, 4 * mib);    // 0 differs from the starting -1
  report(1, 4 * mib);    // still 0: nothing
  report(mib, 4 * mib);  // 25
  report(4 * mib, 4 * mib);                 // 100
  // The added byte makes up for the rounding: 4236247 of 4194304 bytes is just under 101 percent
  // and would count as 100, which was already reported; 4236248 is just over.
  report(4 * mib * 101 / 100 + 1, 4 * mib);  // 101
  // 200 does not fit in a signed byte and wraps to 200 - 256 = -56. The message is not narrowed
  // and still says 8 of 4.
  report(8 * mib, 4 * mib);                 // 200 -> -56
  // 127 is the largest value that survives the narrowing, and the next call's 128 is the first
  // that wraps. Both lie a little above 5 MiB, so their messages are the same and only the
  // percentages tell them apart.
  report(mib * 51 / 10, mib * 4);           // 127
  report(mib * 4 * 128 / 100 + 1, mib * 4);  // 128 -> -128
  EXPECT_EQ(step.Calls(), (Calls{
                              "percent 0",
                              "msg desktopWindowsInstaller.status.downloadProgress {downloaded=0,total=4}",
                              "percent 25",
                              "msg desktopWindowsInstaller.status.downloadProgress {downloaded=1,total=4}",
                              "percent 100",
                              "msg desktopWindowsInstaller.status.downloadProgress {downloaded=4,total=4}",
                              "percent 101",
                              "msg desktopWindowsInstaller.status.downloadProgress {downloaded=4,total=4}",
                              "percent -56",
                              "msg desktopWindowsInstaller.status.downloadProgress {downloaded=8,total=4}",
                              "percent 127",
                              "msg desktopWindowsInstaller.status.downloadProgress {downloaded=5,total=4}",
                              "percent -128",
                              "msg desktopWindowsInstaller.status.downloadProgress {downloaded=5,total=4}",
                          }));
}

}  // namespace
}  // namespace installer_utils
