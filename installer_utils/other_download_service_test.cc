// Two runs of one user downloading the same package at once, on real files
// and the HTTPS test service: the second waits for the first's temporary
// file and reuses the package it saved and checked; a wait ends with the
// window's close and with a holder that no longer makes progress.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "base/context.h"
#include "installer_utils/download_fixture_for_test.h"
#include "installer_utils/download_once.h"
#include "installer_utils/other_download.h"
#include "installer_utils/package_mirrors.h"

namespace installer_utils {
namespace {

using namespace std::chrono_literals;

using OtherDownloadTest = DownloadTest;

constexpr std::int64_t kSize = 256 * 1024;

// Both runs are started, the second once the first's body is arriving:
// one request reaches the service and both runs have the package.
TEST_F(OtherDownloadTest, TwoRunsAtOnceMakeOneRequestAndBothSucceed) {
  const PackageOffer offer{Url("size=" + std::to_string(kSize) + "&piece=8192&chunk_delay=20", "/dl/pkg.msi"), "",
                           kSize, DigestOfSize(kSize)};
  PackageDownload first({}), second({});
  RecordingStep first_step;
  std::future<DownloadResult> first_result =
      std::async(std::launch::async, [&] { return first.Pass(ctx_, offer, first_step); });
  ASSERT_TRUE(first_step.WaitForCalls("percent", 1, 60s));

  DownloadResult second_result = second.Pass(ctx_, offer, step_);
  DownloadResult first_done = first_result.get();

  ASSERT_EQ(first_done.err, nullptr) << base::ErrorText(first_done.err);
  ASSERT_EQ(second_result.err, nullptr) << base::ErrorText(second_result.err);
  EXPECT_EQ(first_done.source, kSourceDownloaded);
  EXPECT_EQ(second_result.source, kSourceCache);
  EXPECT_EQ(second_result.saved_path, CachePath("pkg.msi"));
  EXPECT_EQ(Requests(), 1);
  EXPECT_EQ(step_.Calls().back(), "state Success");
}

// The test holds the temporary file as the first run's download would; the
// second run waits (its step in progress, saying so) until the holder ends as the case
// says. Only a holder gone without the package sends the second run to the
// service.
TEST_F(OtherDownloadTest, AWaitEndsAsTheHolderDoes) {
  const std::string part = CachePath("pkg.msi.part");
  const std::string body = GeneratedBody(kSize);
  enum class End { kSaved, kRemoved, kClosedWindow, kStalled };
  struct Case {
    std::string name;
    End end;
    std::string error;  // what the result's error says; empty: none
    std::string source;
    std::string last_call;
    int requests;
  };
  const std::vector<Case> cases = {
      {"the holder saves the package", End::kSaved, "", kSourceCache, "state Success", 0},
      {"the holder goes without it", End::kRemoved, "", kSourceDownloaded, "state Success", 1},
      {"the window closes", End::kClosedWindow, "context canceled", "", "state Paused", 0},
      {"the held file stops growing", End::kStalled,
       "download failed: " + part + ": in use by another download that has not progressed for 0s", "",
       "state Error", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tag_ = testing_support::UniqueTag("other_download");
    std::filesystem::remove(CachePath("pkg.msi"));
    // The stall case gives up at once; the others are ended by the test.
    const ScopedOtherDownloadTimingForTesting timing(c.end == End::kStalled ? 0ms : 10min, 20ms);
    base::ContextPtr ctx = base::Context::WithCancel();
    RecordingStep step;
    const PackageOffer offer{Url("size=" + std::to_string(kSize), "/dl/pkg.msi"), "", kSize, DigestOfSize(kSize)};

    OpenResult held = CreateTruncate(part);
    ASSERT_EQ(held.err, nullptr) << base::ErrorText(held.err);
    ASSERT_EQ(held.file->Write(body.data(), body.size() / 2).err, nullptr);
    PackageDownload waiting({});
    std::future<DownloadResult> result =
        std::async(std::launch::async, [&] { return waiting.Pass(ctx, offer, step); });
    // The window says why it waits, and its bar shows the held half.
    ASSERT_TRUE(step.WaitForCalls("percent 50", 1, 60s));
    EXPECT_EQ(step.Calls().front(), "state InProgress");
    EXPECT_EQ(step.Calls().at(1), "msg " + std::string(kMsgWaitingForDownload));

    switch (c.end) {
      case End::kSaved:
        ASSERT_EQ(held.file->Write(body.data() + body.size() / 2, body.size() - body.size() / 2).err, nullptr);
        ASSERT_EQ(held.file->RenameTo(CachePath("pkg.msi")), nullptr);
        break;
      case End::kRemoved:
        held.file->Remove();
        break;
      case End::kClosedWindow:
        ctx->Cancel();
        break;
      case End::kStalled:
        break;
    }
    DownloadResult done = result.get();
    held.file.reset();

    EXPECT_EQ(base::ErrorText(done.err), c.error);
    EXPECT_EQ(done.source, c.source);
    EXPECT_EQ(step.Calls().back(), c.last_call);
    EXPECT_EQ(Requests(), c.requests);
    // A failure is shown once; nothing else in the wait reads as one.
    int errors = 0;
    for (const std::string& call : step.Calls()) errors += call == "state Error" ? 1 : 0;
    EXPECT_EQ(errors, c.last_call == "state Error" ? 1 : 0);
  }
}

}  // namespace
}  // namespace installer_utils
