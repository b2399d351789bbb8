// The temporary file's single writer and the cache folder's checks, on real
// files in a scratch folder.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/path.h"
#include "installer_utils/cache_folder.h"
#include "installer_utils/file_ops.h"
#include "installer_utils/read_file_for_test.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace installer_utils {
namespace {

namespace fs = std::filesystem;

// Gives each test real files in a folder named after the test, so that names used by several
// tests, such as setup.msi.part, do not collide between them.
class FileOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("qx_file_ops_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // A run that ended before TearDown may have left files here, and a leftover setup.msi or link
    // would change what the test sees.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    // Set outright because the mode of a new folder depends on the umask: under 002 it would be
    // 0775, which CheckPrivateFolder refuses as writable by group.
    fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
  }
  void TearDown() override {
    std::error_code ignored;
    // The overload with an error code does not throw, so a failed cleanup does not fail the test.
    fs::remove_all(folder_, ignored);
  }

  std::string PathOf(const std::string& name) const { return base::JoinPath(folder_.string(), name); }

  static std::string ReadAll(const std::string& path) { return ReadFileForTest(path); }
  static void WriteAll(const std::string& path, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the bytes are in the file, and
    // no handle is left on it, before the caller goes on. Binary mode keeps Windows from changing
    // line ends.
    std::ofstream(path, std::ios::binary) << text;
  }
  static void Write(OutputFile& file, const std::string& text) {
    Writer::Result result = file.Write(text.data(), text.size());
    // A fatal assertion leaves only this helper; the calling test runs on after it, already marked
    // as failed.
    ASSERT_EQ(result.err, nullptr) << base::ErrorText(result.err);
  }

  fs::path folder_;
};

// Two instances downloading the same name: the second one's open fails and
// leaves the first one's bytes alone, up to and including the rename.
TEST_F(FileOpsTest, SecondWriterOfTheSameFileFailsToOpenAndChangesNothing) {
  const std::string part = PathOf("setup.msi.part");
  OpenResult first = CreateTruncate(part);
  ASSERT_EQ(first.err, nullptr) << base::ErrorText(first.err);
  Write(*first.file, "checked bytes");

  // One process can stand for two instances: flock ties the lock to each separate open, and
  // Windows checks sharing per handle, so the second open conflicts just as one from another
  // process would.
  OpenResult second = CreateTruncate(part);
  ASSERT_NE(second.err, nullptr) << "a second writer must not get the file";
  EXPECT_EQ(second.file, nullptr);
  auto path_error = base::As<PathError>(second.err);
  ASSERT_NE(path_error, nullptr) << base::ErrorText(second.err);
  EXPECT_EQ(path_error->Op, "open");
  EXPECT_EQ(path_error->Path, part);
  EXPECT_EQ(ReadAll(part), "checked bytes") << "not truncated by the second open";
  // In use, not a failure of the disk: the download waits for the holder.
  EXPECT_TRUE(base::Is(second.err, errInUseByAnotherDownload)) << base::ErrorText(second.err);
  const HeldFileState while_held = LookAtHeldFile(part);
  EXPECT_TRUE(while_held.held);
  // The 13 bytes of "checked bytes", already visible to others because Write hands them to the
  // system without a buffer of its own.
  EXPECT_EQ(while_held.size, 13);

  ASSERT_EQ(first.file->RenameTo(PathOf("setup.msi")), nullptr);
  EXPECT_EQ(ReadAll(PathOf("setup.msi")), "checked bytes");
  EXPECT_FALSE(fs::exists(part));
  // Nothing is left at the old name, and a missing file is reported as not held with size 0.
  EXPECT_FALSE(LookAtHeldFile(part).held);
  // A successful RenameTo also closes the file, which ends the hold; otherwise the lock would have
  // followed the file to its new name.
  EXPECT_FALSE(LookAtHeldFile(PathOf("setup.msi")).held) << "a file nobody writes is not held";

  // Once the first writer is done, the name is free again.
  OpenResult later = CreateTruncate(part);
  ASSERT_EQ(later.err, nullptr) << base::ErrorText(later.err);
  later.file->Remove();
  EXPECT_FALSE(fs::exists(part));
  // The later writer created a new file at the old name, so neither emptying nor removing it
  // reaches the renamed one.
  EXPECT_EQ(ReadAll(PathOf("setup.msi")), "checked bytes");
}

TEST_F(FileOpsTest, LeftoverFileOfAnEndedRunIsEmptiedAndReused) {
  const std::string part = PathOf("setup.msi.part");
  // Far longer than what is written next: if the open did not empty the file, "new" would
  // overwrite 3 bytes and 99997 old ones would follow it.
  WriteAll(part, std::string(100000, 'J'));
  OpenResult opened = CreateTruncate(part);
  ASSERT_EQ(opened.err, nullptr) << base::ErrorText(opened.err);
  EXPECT_EQ(fs::file_size(part), 0u);
  Write(*opened.file, "new");
  // Puts a file at the target, so that the rename has to replace it and not merely take a free
  // name.
  WriteAll(PathOf("setup.msi"), "the previous package");
  ASSERT_EQ(opened.file->RenameTo(PathOf("setup.msi")), nullptr);
  EXPECT_EQ(ReadAll(PathOf("setup.msi")), "new");
}

TEST_F(FileOpsTest, RemoveWhileHeldDeletesTheFile) {
  const std::string part = PathOf("setup.msi.part");
  OpenResult opened = CreateTruncate(part);
  ASSERT_EQ(opened.err, nullptr) << base::ErrorText(opened.err);
  Write(*opened.file, "partial");
  opened.file->Remove();
  EXPECT_FALSE(fs::exists(part));
}

TEST_F(FileOpsTest, FailedRenameKeepsTheFileHeld) {
  const std::string part = PathOf("setup.msi.part");
  // A file cannot be renamed over a folder on either platform, which makes RenameTo fail while the
  // temporary file itself is in order.
  fs::create_directories(folder_ / "setup.msi" / "inside");
  OpenResult opened = CreateTruncate(part);
  ASSERT_EQ(opened.err, nullptr) << base::ErrorText(opened.err);
  base::Error err = opened.file->RenameTo(PathOf("setup.msi"));
  ASSERT_NE(err, nullptr);
  EXPECT_TRUE(base::ErrorText(err).starts_with("rename ")) << base::ErrorText(err);
  // Had the failed rename closed the file, this open would succeed and empty it.
  EXPECT_NE(CreateTruncate(part).err, nullptr) << "still held after the failed rename";
  // The file is still open under its old name, so the holder can clean up after the failure.
  opened.file->Remove();
  EXPECT_FALSE(fs::exists(part));
}

#ifdef _WIN32
// Another process of the same user tries to move the held file aside and
// put other bytes at its path before the rename: the move fails, and the
// renamed file holds the writer's bytes.
TEST_F(FileOpsTest, HeldFileCannotBeMovedAsideAndReplacedBeforeTheRename) {
  const std::string part = PathOf("setup.msi.part");
  OpenResult opened = CreateTruncate(part);
  ASSERT_EQ(opened.err, nullptr) << base::ErrorText(opened.err);
  Write(*opened.file, "checked bytes");

  std::error_code moved;
  // Moving a file needs the right to delete it, which the writer's handle does not share, so the
  // system refuses with a sharing violation.
  fs::rename(part, PathOf("aside"), moved);
  EXPECT_TRUE(moved) << "the held file was moved aside";
  // Reached only if the move went through; the different bytes then let the content check below
  // tell which file ended up under the final name.
  if (!moved) WriteAll(part, "other bytes");

  ASSERT_EQ(opened.file->RenameTo(PathOf("setup.msi")), nullptr);
  EXPECT_EQ(ReadAll(PathOf("setup.msi")), "checked bytes");
  EXPECT_FALSE(fs::exists(part));
}
#endif

#ifndef _WIN32
TEST_F(FileOpsTest, SymbolicLinkAtTheTemporaryPathIsNotFollowed) {
  const std::string victim = PathOf("victim");
  WriteAll(victim, "not to be touched");
  fs::create_symlink(victim, PathOf("setup.msi.part"));
  OpenResult opened = CreateTruncate(PathOf("setup.msi.part"));
  ASSERT_NE(opened.err, nullptr);
  EXPECT_EQ(base::As<PathError>(opened.err)->Op, "open");
  // The link is refused by the open itself, before any lock or truncation, so the file it leads to
  // keeps its bytes.
  EXPECT_EQ(ReadAll(victim), "not to be touched");
}

TEST_F(FileOpsTest, FifoAtTheTemporaryPathDoesNotBlockTheOpen) {
  ASSERT_EQ(mkfifo(PathOf("setup.msi.part").c_str(), 0644), 0);
  // Opening a FIFO for writing normally waits for a reader, and none comes here, so without
  // O_NONBLOCK the test would hang. With it the open fails at once.
  EXPECT_NE(CreateTruncate(PathOf("setup.msi.part")).err, nullptr);
}

// Only a missing file counts as not found: anything else in its place is a
// refusal that names what it is, whatever errno held before.
TEST_F(FileOpsTest, ReadingRefusesWhatIsNotARegularFileAndSaysWhy) {
  ASSERT_EQ(mkfifo(PathOf("fifo").c_str(), 0644), 0);
  fs::create_directories(folder_ / "folder");
  WriteAll(PathOf("target"), "bytes");
  // The link leads to a readable regular file, so an open that followed it would succeed and the
  // case would fail.
  fs::create_symlink(PathOf("target"), PathOf("link"));
  struct Case {
    std::string what, path, error_part;
    bool not_found;
  } cases[] = {
      {"FIFO", PathOf("fifo"), "not a regular file", false},
      {"folder", PathOf("folder"), "not a regular file", false},
      {"device", "/dev/null", "not a regular file", false},
      {"symbolic link", PathOf("link"), "is a symbolic link", false},
      {"missing", PathOf("missing"), "No such file or directory", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A successful open does not reset errno. If the refusal of the FIFO, folder or device took
    // its code from there, not_found would come out true; the code passes 0 instead.
    errno = ENOENT;  // left over from an earlier call
    OpenInputResult opened = OpenRegularFileForReading(c.path);
    ASSERT_NE(opened.err, nullptr);
    EXPECT_EQ(opened.file, nullptr);
    EXPECT_EQ(opened.not_found, c.not_found);
    EXPECT_NE(base::ErrorText(opened.err).find(c.error_part), std::string::npos) << base::ErrorText(opened.err);
  }
}

TEST_F(FileOpsTest, OnlyAPrivateAbsoluteFolderOfTheUserIsUsable) {
  // The folder has mode 0755 from SetUp: others may read it, since only write permission for group
  // or others counts against it.
  EXPECT_EQ(CheckPrivateFolder(folder_.string()), nullptr);

  WriteAll(PathOf("a file"), "x");
  fs::create_directories(folder_ / "group");
  fs::permissions(folder_ / "group", fs::perms::owner_all | fs::perms::group_all);
  fs::create_directories(folder_ / "others");
  fs::permissions(folder_ / "others", fs::perms::all);
  fs::create_directories(folder_ / "sticky");
  // The sticky bit, as on /tmp, limits who may delete or rename entries, but others can still add
  // files, so the write bits alone decide.
  fs::permissions(folder_ / "sticky", fs::perms::all | fs::perms::sticky_bit);
  // A folder of another user: root hands one away; anyone else finds "/".
  std::string foreign = "/";
  // Root owns "/", so a test run as root would pass the owner check there. Only in that case is a
  // folder given to another user id, which needs no existing account.
  if (geteuid() == 0) {
    fs::create_directories(folder_ / "foreign");
    ASSERT_EQ(chown((folder_ / "foreign").c_str(), 54321, 54321), 0);
    foreign = (folder_ / "foreign").string();
  }
  struct Case {
    std::string what, folder, error_part;
  } cases[] = {
      {"empty", "", "no usable cache folder"},
      {"relative", "quarix-apps-installers", "no usable cache folder"},
      {"missing", PathOf("missing"), "No such file or directory"},
      {"a file", PathOf("a file"), "Not a directory"},
      {"group-writable", PathOf("group"), "is writable by group or others"},
      {"world-writable", PathOf("others"), "is writable by group or others"},
      {"sticky and world-writable", PathOf("sticky"), "is writable by group or others"},
      {"owned by another user", foreign, "is not owned by the user"},
  };
  // The checks run in the order path form, stat, folder, owner, write bits, and each case passes
  // those before its own, so the expected text shows which check refused it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    base::Error err = CheckPrivateFolder(c.folder);
    ASSERT_NE(err, nullptr);
    EXPECT_NE(base::ErrorText(err).find(c.error_part), std::string::npos) << base::ErrorText(err);
  }
}

TEST_F(FileOpsTest, CacheFileOfAnUnsafeFolderIsAnOpenFailure) {
  // Mode 0777 makes the folder itself unacceptable while nothing is wrong with the file's path.
  fs::permissions(folder_, fs::perms::all);
  ScopedCacheFolderForTesting cache(folder_.string());
  OpenResult opened = OpenCacheFile(PathOf("setup.msi.part"));
  ASSERT_NE(opened.err, nullptr);
  EXPECT_EQ(base::As<PathError>(opened.err)->Op, "open");
  // The refusal has to come before the file is created, or an empty one would be left in the
  // folder.
  EXPECT_FALSE(fs::exists(PathOf("setup.msi.part")));

  // Only the folder's mode changes, to 0700, so the success of the same call shows that the mode
  // caused the first failure.
  fs::permissions(folder_, fs::perms::owner_all);
  opened = OpenCacheFile(PathOf("setup.msi.part"));
  ASSERT_EQ(opened.err, nullptr) << base::ErrorText(opened.err);
  opened.file->Remove();
}
#endif

}  // namespace
}  // namespace installer_utils
