// The record of unfinished downloads against the process's end, which comes
// at each point of a ".part" file's life: the file is gone when the process
// is, and nothing the download does afterwards touches the file that a second
// instance makes under the same name. Real files in a scratch folder; the
// download stops at its point until the end has begun (inside a step of the
// record, which the end waits for) or is over (anywhere else).
#include "installer_utils/unfinished_downloads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "base/context.h"
#include "base/path.h"
#include "installer_utils/read_file_for_test.h"

#ifdef _WIN32
#include <windows.h>

#include "base/utf.h"
#else
#include <sys/stat.h>
#endif

namespace installer_utils {
namespace {

namespace fs = std::filesystem;

// Whether a file stands at `path` that the end of the process would leave.
// On Windows a file marked for removal stays until its last handle closes,
// which the end of the process does; Windows refuses to open it, Wine opens
// it and tells that it is marked.
bool FileLeftAt(const std::string& path) {
#ifdef _WIN32
  HANDLE handle = CreateFileW(base::Widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  FILE_STANDARD_INFO info{};
  const bool marked = GetFileInformationByHandleEx(handle, FileStandardInfo, &info, sizeof info) && info.DeletePending;
  CloseHandle(handle);
  return !marked;
#else
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
#endif
}

// Set once by one thread, waited for by another.
class Event {
 public:
  void Set() {
    std::lock_guard lock(mu_);
    set_ = true;
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return set_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

// The real file, stopping at the start of its rename, and telling when it was
// marked for removal.
class FileThatPausesInRename final : public OutputFile {
 public:
  FileThatPausesInRename(std::unique_ptr<OutputFile> file, std::function<void()> pause,
                         std::shared_ptr<std::atomic<bool>> marked)
      : file_(std::move(file)), pause_(std::move(pause)), marked_(std::move(marked)) {}
  Result Write(const char* data, std::size_t size) override { return file_->Write(data, size); }
  void Close() override { file_->Close(); }
  base::Error RenameTo(const std::string& to) override {
    pause_();
    return file_->RenameTo(to);
  }
  void Remove() override { file_->Remove(); }
  void MarkForRemoval() override {
    file_->MarkForRemoval();
    *marked_ = true;
  }

 private:
  std::unique_ptr<OutputFile> file_;
  std::function<void()> pause_;
  std::shared_ptr<std::atomic<bool>> marked_;
};

enum class Point { kBeforeOpen, kInOpen, kMidBody, kInRename };

struct Row {
  const char* name;
  Point close_at;
  // Expected: whether the download got its file, and whether its rename
  // was done before the end (then the whole package is in place).
  bool opened;
  bool renamed;
};

class UnfinishedDownloadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / "qx_unfinished_downloads";
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    ResetUnfinishedDownloadsForTesting();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  std::string PathOf(const std::string& name) const { return base::JoinPath(folder_.string(), name); }

  fs::path folder_;
};

TEST_F(UnfinishedDownloadsTest, CloseAtEachPointLeavesNoPartFile) {
  const Row rows[] = {
      {"close before the open", Point::kBeforeOpen, false, false},
      {"close between the open and the registration", Point::kInOpen, true, false},
      {"close mid-body", Point::kMidBody, true, false},
      {"close during the rename", Point::kInRename, true, true},
  };
  const std::string part = PathOf("setup.msi.part");
  const std::string target = PathOf("setup.msi");
  const std::string body_start = "the first half, ";
  const std::string body_end = "the second half";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ResetUnfinishedDownloadsForTesting();
    Event at_point, end_begun, end_over;
    auto stop_at = [&](Point here) {
      if (here != row.close_at) return;
      at_point.Set();
      // Inside a step of the record the end waits for the download.
      (here == Point::kInOpen || here == Point::kInRename ? end_begun : end_over).Wait();
    };

    base::Error open_err;
    base::Error rename_err;
    auto marked = std::make_shared<std::atomic<bool>>(false);
    std::thread download([&] {
      stop_at(Point::kBeforeOpen);
      UnfinishedDownload::Opened opened = UnfinishedDownload::Open(part, [&](const std::string& path) {
        OpenResult made = CreateTruncate(path);
        if (made.err) return made;
        stop_at(Point::kInOpen);
        made.file = std::make_unique<FileThatPausesInRename>(
            std::move(made.file), [&] { stop_at(Point::kInRename); }, marked);
        return made;
      });
      // Past the record's step, the download goes on once the end is over.
      if (row.close_at == Point::kInOpen) end_over.Wait();
      open_err = opened.err;
      if (opened.err) return;
      opened.download->File().Write(body_start.data(), body_start.size());
      stop_at(Point::kMidBody);
      opened.download->File().Write(body_end.data(), body_end.size());
      rename_err = opened.download->RenameTo(target);
    });

    at_point.Wait();
    end_begun.Set();
    RemoveUnfinishedDownloads();
    // The process ends here; nothing the download would do later happens.
    // On Windows that end closes the handle of a file marked for removal,
    // which Wine does not report as marked.
#ifdef _WIN32
    const bool part_left = FileLeftAt(part) && !*marked;
#else
    const bool part_left = FileLeftAt(part);
#endif
    // A second instance downloads the same name meanwhile, where it can
    // (on Windows not while the first one's handle is open).
    OpenResult second = CreateTruncate(part);
    if (second.file) second.file->Write("second instance", 15);
    end_over.Set();
    download.join();

    EXPECT_FALSE(part_left);
    if (row.opened) {
      EXPECT_EQ(open_err, nullptr) << base::ErrorText(open_err);
    } else {
      EXPECT_TRUE(base::Is(open_err, base::Canceled())) << base::ErrorText(open_err);
    }
    if (row.renamed) {
      EXPECT_EQ(rename_err, nullptr) << base::ErrorText(rename_err);
      EXPECT_EQ(ReadFileForTest(target), body_start + body_end);
    } else {
      if (row.opened) {
        EXPECT_TRUE(base::Is(rename_err, base::Canceled())) << base::ErrorText(rename_err);
      }
      EXPECT_FALSE(FileLeftAt(target));
    }
    if (second.file) {
      EXPECT_EQ(ReadFileForTest(part), "second instance") << "the first download removed or renamed another's file";
      second.file->Remove();
    }
    EXPECT_FALSE(FileLeftAt(part));
    std::error_code ignored;
    fs::remove(target, ignored);
  }
}

}  // namespace
}  // namespace installer_utils
