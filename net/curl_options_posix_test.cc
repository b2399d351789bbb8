/*
 * Runs real libcurl handles through the option setter and feeds version numbers to the run-time
 * check: a refused option must leave an error that names it, and releases below 7.87.0 must be
 * rejected.
 */
#include "net/curl_options_posix.h"

#include <gtest/gtest.h>

#include <memory>

namespace net {
namespace {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

TEST(CurlOptionsTest, AnOptionTheLibraryRefusesFailsAndStopsTheRest) {
  // Declared before the setters, which keep only the raw pointer and never free it, so the handle
  // outlives them.
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  ASSERT_NE(easy, nullptr);
  CurlOptions options(easy.get());
  options.Set(CURLOPT_NOSIGNAL, 1L).Set(CURLOPT_PROTOCOLS_STR, "http,https");
  EXPECT_EQ(options.err(), nullptr) << base::ErrorText(options.err());

  // A protocol list that names no protocol this library knows, and an
  // option number that no libcurl has: both must fail, not be skipped.
  options.Set(CURLOPT_PROTOCOLS_STR, "no-such-protocol");
  ASSERT_NE(options.err(), nullptr);
  EXPECT_NE(base::ErrorText(options.err()).find("CURLOPT_PROTOCOLS_STR"), std::string::npos)
      << base::ErrorText(options.err());
  const std::string first = base::ErrorText(options.err());
  // With an error already held, Set() never reaches libcurl, so the text must not change.
  options.Set(static_cast<CURLoption>(CURLOPTTYPE_LONG + 9999), 1L);
  EXPECT_EQ(base::ErrorText(options.err()), first) << "the first failure is kept";

  // A new setter on the same handle starts without an error, so this time the unknown number does
  // reach libcurl.
  CurlOptions unknown(easy.get());
  unknown.Set(static_cast<CURLoption>(CURLOPTTYPE_LONG + 9999), 1L);
  ASSERT_NE(unknown.err(), nullptr);
  EXPECT_NE(base::ErrorText(unknown.err()).find("9999"), std::string::npos) << base::ErrorText(unknown.err());
}

TEST(CurlOptionsTest, OlderLibrariesAreRefusedAtRunTime) {
  EXPECT_NE(CheckCurlVersion(0x075600), nullptr);  // 7.86.0
  // 0x4F must print as decimal 79.
  EXPECT_NE(base::ErrorText(CheckCurlVersion(0x074F00)).find("7.79.0"), std::string::npos);
  EXPECT_EQ(CheckCurlVersion(0x075700), nullptr);
  EXPECT_EQ(CheckCurlVersion(curl_version_info(CURLVERSION_NOW)->version_num), nullptr);
}

}  // namespace
}  // namespace net
