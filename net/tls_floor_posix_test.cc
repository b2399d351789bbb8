// The client's own TLS floor, shown where the system's TLS library would
// still speak TLS 1.1: this program loads an OpenSSL configuration that
// allows it before libcurl starts (its own process, so nothing started
// OpenSSL earlier), so only the client's setting can refuse the server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/context.h"
#include "net/http_client.h"
#include "testing/test_service.h"

namespace net {
namespace {

constexpr char kLegacyOpenSslConfig[] =
    "openssl_conf = init\n"
    "[init]\n"
    "ssl_conf = ssl\n"
    "[ssl]\n"
    "system_default = legacy\n"
    "[legacy]\n"
    "MinProtocol = TLSv1\n"
    "CipherString = DEFAULT:@SECLEVEL=0\n";

TEST(TlsFloorTest, ServerOfferingOnlyTls11IsRefusedWhereTheSystemWouldAllowIt) {
  const char* old_tls = std::getenv("QX_TEST_TLS11_URL");
  if (old_tls == nullptr || *old_tls == '\0') GTEST_SKIP() << "this machine's OpenSSL offers no TLS 1.1 server";
  const std::filesystem::path config =
      std::filesystem::temp_directory_path() / (testing_support::UniqueTag("qx-legacy-tls") + ".cnf");
  std::ofstream(config) << kLegacyOpenSslConfig;
  ASSERT_EQ(setenv("OPENSSL_CONF", config.c_str(), 1), 0);

  const std::string tag = testing_support::UniqueTag("tls11-floor");
  SendResult sent =
      NewClient({})->Send(base::Context::Background(), {"GET", std::string(old_tls) + "/old?body=x&tag=" + tag, {}, {}});
  std::filesystem::remove(config);
  ASSERT_NE(sent.err, nullptr) << "TLS 1.1 accepted: status " << sent.response->StatusCode();
  const std::string text = base::ErrorText(sent.err);
  // Refused for its version, not for a cipher or signature the system bars.
  EXPECT_NE(text.find("version"), std::string::npos) << text;
  testing_support::ControlResponse log = testing_support::ControlGet("/__requests?tag=" + tag);
  EXPECT_EQ(log.body, "[]");
}

}  // namespace
}  // namespace net
