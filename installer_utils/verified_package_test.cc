// The package as it is handed to the installer's start: checked and held
// through one handle, on real files; and a download whose final file
// another run holds that way.
#include "installer_utils/verified_package.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <optional>
#include <thread>

#include "base/context.h"
#include "base/path.h"
#include "installer_utils/base64.h"
#include "installer_utils/cache_folder.h"
#include "installer_utils/download_once.h"
#include "installer_utils/read_file_for_test.h"
#include "installer_utils/recording_step_for_test.h"
#include "installer_utils/sha512.h"

namespace installer_utils {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Hashes the bytes in memory, not through DigestOfFile, so the expected value does not come from
// the code under test. Both use EncodeBase64, which lets the strings be compared directly.
std::string DigestOf(const std::string& bytes) {
  NewSha512Result made = NewSha512();
  made.hasher->Update(bytes.data(), bytes.size());
  return EncodeBase64(made.hasher->Sum().digest);
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Each test works in its own folder, named after the test: "cache" stands in for the cache folder
// while cache_ lives, and "mirror" is where the downloads come from. step_ records what a download
// reports, and the tests with a second thread use that record to time their moves.
class VerifiedPackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("qx_verified_package_" + std::string(::testing::UnitTest::GetInstance()
                                                                               ->current_test_info()
                                                                               ->name()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "cache");
    fs::create_directories(root_ / "mirror");
    // Sets the mode outright, whatever the umask left: the owner may do everything, others may
    // read and enter but not write.
    fs::permissions(root_ / "cache", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
    cache_.emplace((root_ / "cache").string());
  }
  void TearDown() override {
    cache_.reset();
    // Held packages are locals of the test bodies and so are gone by now; on Windows a file still
    // held could not be deleted, and this call would throw.
    fs::remove_all(root_);
  }

  std::string CachePath(const std::string& name) const { return (root_ / "cache" / name).string(); }

  // One attempt from the mirror folder, where `bytes` lie as `name`.
  DownloadResult DownloadFromMirror(const std::string& name, const std::string& bytes,
                                    const base::ContextPtr& ctx = base::Context::WithCancel()) {
    // The offer below takes its size and digest from these same bytes, so the mirror's copy
    // matches it and a failure has to come from somewhere else, such as the final file being held.
    WriteFile(root_ / "mirror" / name, bytes);
    // Names under .invalid are reserved and never resolve, so the URL cannot be a second source of
    // the bytes.
    const PackageOffer offer{"https://vendor.invalid/" + name, name, static_cast<std::int64_t>(bytes.size()),
                             DigestOf(bytes)};
    return downloadOnceFrom(ctx, {PackageLocation::Kind::kMirrorFolder, (root_ / "mirror" / name).string()}, offer,
                            step_);
  }

  fs::path root_;
  std::optional<ScopedCacheFolderForTesting> cache_;
  RecordingStep step_;
};

TEST_F(VerifiedPackageTest, OnlyTheAskedSizeAndDigestPass) {
  const std::string bytes = "the package's bytes";
  const std::string path = CachePath("setup.msi");
  WriteFile(path, bytes);
  struct Case {
    const char* what;
    std::int64_t size;
    std::string digest;
    bool passes;
  };
  // The text is 19 bytes long. Size 0 skips the size comparison and leaves the decision to the
  // digest. The third row asks for 20 bytes with the right digest, so only the size can refuse it;
  // the fourth has the right size, so only the digest can.
  const Case cases[] = {
      {"size and digest", static_cast<std::int64_t>(bytes.size()), DigestOf(bytes), true},
      {"any size, the digest", 0, DigestOf(bytes), true},
      {"another size", static_cast<std::int64_t>(bytes.size()) + 1, DigestOf(bytes), false},
      {"another digest", static_cast<std::int64_t>(bytes.size()), DigestOf("other bytes"), false},
  };
  for (const Case& c : cases) {
    VerifyResult verified = VerifyPackage(path, c.size, c.digest);
    EXPECT_EQ(verified.package != nullptr, c.passes) << c.what << ": " << base::ErrorText(verified.err);
    if (c.passes) {
      EXPECT_EQ(verified.package->Path(), path) << c.what;
      EXPECT_EQ(verified.package->Size(), static_cast<std::int64_t>(bytes.size())) << c.what;
    } else {
      EXPECT_TRUE(verified.not_the_package) << c.what;
      EXPECT_TRUE(base::Is(verified.err, errPackageMismatch)) << c.what << ": " << base::ErrorText(verified.err);
    }
  }
  // A missing file is told by its own flag, so a caller can tell "nothing there" from "something
  // else there".
  VerifyResult missing = VerifyPackage(CachePath("none.msi"), 0, DigestOf(bytes));
  EXPECT_TRUE(missing.not_found);
  EXPECT_EQ(missing.package, nullptr);
}

TEST_F(VerifiedPackageTest, ACheckBeforeReadingRefusesTheFileUnread) {
  WriteFile(CachePath("setup.msi"), "bytes");
  // The digest is the right one, so nothing but the callback can refuse the file. Its error comes
  // back unwrapped, and not_the_package stays false because the content was never judged. The
  // lambda captures nothing, as it must to convert to the plain function pointer FileCheck.
  VerifyResult refused = VerifyPackage(CachePath("setup.msi"), 0, DigestOf("bytes"),
                                       [](const InputFile&) { return base::NewError("not private"); });
  EXPECT_EQ(refused.package, nullptr);
  EXPECT_FALSE(refused.not_the_package);
  EXPECT_EQ(base::ErrorText(refused.err), "not private");
}

TEST_F(VerifiedPackageTest, ADownloadHandsOverThePackageHeldAsChecked) {
  const std::string bytes(300000, 'p');
  DownloadResult saved = DownloadFromMirror("setup.msi", bytes);
  ASSERT_EQ(saved.err, nullptr) << base::ErrorText(saved.err);
  ASSERT_NE(saved.package, nullptr);
  EXPECT_EQ(saved.package->Path(), CachePath("setup.msi"));
  EXPECT_EQ(saved.saved_path, CachePath("setup.msi"));
  EXPECT_EQ(saved.package->Size(), static_cast<std::int64_t>(bytes.size()));
  // Reads the file by its path while saved.package still holds it: holding shuts out changes, not
  // readers.
  EXPECT_EQ(ReadFileForTest(CachePath("setup.msi")), bytes);
  EXPECT_FALSE(fs::exists(CachePath("setup.msi.part")));
}

#ifdef _WIN32
// Another run holds the final file as it checked it (its installer is
// about to start): this run's rename cannot replace it.
TEST_F(VerifiedPackageTest, TheSamePackageHeldByAnotherRunIsTakenAsItIs) {
  const std::string bytes(200000, 's');
  WriteFile(CachePath("setup.msi"), bytes);
  VerifyResult theirs = VerifyPackage(CachePath("setup.msi"), 0, DigestOf(bytes));
  ASSERT_NE(theirs.package, nullptr) << base::ErrorText(theirs.err);

  // `theirs` stays alive to the end of the test, so the attempt cannot succeed by waiting for a
  // release. It succeeds because the held file already has the offered size and digest.
  DownloadResult saved = DownloadFromMirror("setup.msi", bytes);
  ASSERT_EQ(saved.err, nullptr) << base::ErrorText(saved.err);
  ASSERT_NE(saved.package, nullptr);
  EXPECT_EQ(saved.saved_path, CachePath("setup.msi"));
  EXPECT_FALSE(fs::exists(CachePath("setup.msi.part"))) << "this run's own copy is gone";
}

TEST_F(VerifiedPackageTest, AnOtherFileHeldIsWaitedForUntilItsHolderLetsGo) {
  // The two contents differ in size and digest, so the held file cannot be taken in place of the
  // download.
  const std::string old_bytes(1000, 'o');
  const std::string new_bytes(200000, 'n');
  WriteFile(CachePath("setup.msi"), old_bytes);
  VerifyResult theirs = VerifyPackage(CachePath("setup.msi"), 0, DigestOf(old_bytes));
  ASSERT_NE(theirs.package, nullptr) << base::ErrorText(theirs.err);

  ScopedHeldPackageWaitForTesting wait(30s, 10ms);
  // The holder lets go once this run says it waits for it.
  std::thread holder([this, &theirs] {
    // Letting go only after the message proves the order: the download met the held file first and
    // got through later. An earlier release could let the rename succeed at once and test nothing.
    step_.WaitForCalls("msg " + std::string(kMsgWaitingForDownload), 1, 30s);
    theirs.package.reset();
  });
  DownloadResult saved = DownloadFromMirror("setup.msi", new_bytes);
  // Joined before the first ASSERT below, because a failed ASSERT returns from the test, and
  // destroying a thread that is still joinable ends the whole process.
  holder.join();
  ASSERT_EQ(saved.err, nullptr) << base::ErrorText(saved.err);
  ASSERT_NE(saved.package, nullptr);
  EXPECT_EQ(ReadFileForTest(CachePath("setup.msi")), new_bytes);
  // The holder thread ignores the result of its own wait, so the message is checked here again,
  // with no time allowed for it to arrive late.
  EXPECT_TRUE(step_.WaitForCalls("msg " + std::string(kMsgWaitingForDownload), 1, 0ms)) << "it waited for the holder";
  EXPECT_FALSE(fs::exists(CachePath("setup.msi.part")));
}

TEST_F(VerifiedPackageTest, AHolderThatNeverLetsGoEndsTheAttemptAtTheBound) {
  const std::string old_bytes(1000, 'o');
  WriteFile(CachePath("setup.msi"), old_bytes);
  VerifyResult theirs = VerifyPackage(CachePath("setup.msi"), 0, DigestOf(old_bytes));
  ASSERT_NE(theirs.package, nullptr) << base::ErrorText(theirs.err);

  // `theirs` is not released in this test, so the attempt can end only at this bound, kept short
  // for the test's sake.
  ScopedHeldPackageWaitForTesting wait(200ms, 10ms);
  DownloadResult saved = DownloadFromMirror("setup.msi", std::string(5000, 'n'));
  ASSERT_NE(saved.err, nullptr);
  EXPECT_EQ(saved.package, nullptr);
  // The bound is 200 ms but the text says 1 s: a wait of less than a second is told as one second,
  // not as zero.
  EXPECT_NE(base::ErrorText(saved.err).find("held by another run for 1 s"), std::string::npos)
      << base::ErrorText(saved.err);
  EXPECT_FALSE(fs::exists(CachePath("setup.msi.part")));
  EXPECT_EQ(ReadFileForTest(CachePath("setup.msi")), old_bytes) << "the holder's file stays";
}

TEST_F(VerifiedPackageTest, TheWaitForTheHolderEndsWithTheRun) {
  const std::string old_bytes(1000, 'o');
  WriteFile(CachePath("setup.msi"), old_bytes);
  VerifyResult theirs = VerifyPackage(CachePath("setup.msi"), 0, DigestOf(old_bytes));
  ASSERT_NE(theirs.package, nullptr) << base::ErrorText(theirs.err);

  // The bound is far longer than the cancel needs, so an early end comes from the context and not
  // from the bound.
  ScopedHeldPackageWaitForTesting wait(30s, 10ms);
  const base::ContextPtr ctx = base::Context::WithCancel();
  std::thread closer([this, ctx] {
    step_.WaitForCalls("msg " + std::string(kMsgWaitingForDownload), 1, 30s);
    // Cancelling after the message makes sure that the run is already waiting for the holder; a
    // cancel before that could end the download at an earlier step.
    ctx->Cancel();
  });
  DownloadResult saved = DownloadFromMirror("setup.msi", std::string(5000, 'n'), ctx);
  closer.join();
  // The cancellation must come through as itself, not as the error about a file held too long.
  EXPECT_TRUE(base::Is(saved.err, base::Canceled())) << base::ErrorText(saved.err);
  EXPECT_FALSE(fs::exists(CachePath("setup.msi.part")));
  EXPECT_EQ(ReadFileForTest(CachePath("setup.msi")), old_bytes);
}
#endif

}  // namespace
}  // namespace installer_utils
