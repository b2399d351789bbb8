// The manifest client against the HTTPS test service.
#include "channels/channels.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <thread>

#include "config/config.h"
#include "i18n/i18n.h"
#include "net/http_client.h"
#include "testing/test_service.h"
#include "tracking/http_error.h"
#include "windows_utils/system_info.h"

namespace channels {
namespace {

using namespace std::chrono_literals;

// Percent-encodes text so it can sit inside a query string. Letters, digits and the four marks
// pass through, and any other byte becomes two hex digits: '{' is 0x7B, so it gives "%7B". A '&'
// in a body becomes "%26" and cannot start a new parameter.
std::string Encode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: a negative char would be undefined for isalnum and would index
  // outside the hex digits after the shift.
  for (unsigned char c : text) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Collects six bits per character and emits a byte whenever eight or more are waiting. For "TW",
// 19 and 22 give value 1238 with 12 bits; shifting right by 4 yields 77, which is 'M', and 4 bits
// stay over for the next byte.
std::string Base64Decode(const std::string& text) {
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (char c : text) {
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const char* at = strchr(alphabet, c);
    // Decoding ends at padding or at the first foreign character and keeps what was decoded so
    // far. The test for a zero char is needed because strchr also finds the terminator and would
    // give index 64.
    if (c == '=' || !at || !c) break;
    // Used bits are not cleared. They move up and fall off the unsigned value, and the 0xFF mask
    // below hides those still present.
    value = (value << 6) | static_cast<unsigned>(at - alphabet);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  return out;
}

// Fixture that turns a wanted status and body into a service URL and posts one fixed request to
// it, so that each test varies just the answer.
class ManifestClientTest : public ::testing::Test {
 protected:
  void SetUp() override { base_ = testing_support::ServiceUrl("QX_TEST_URL"); }

  // A URL on the test service that answers with `status` and `body`.
  std::string Url(int status, const std::string& body, const std::string& extra = "") const {
    // The body is encoded but extra is appended as it stands, so a caller can pass whole
    // parameters such as "&tag=..." and must keep them valid in a URL.
    return base_ + "/manifest?status=" + std::to_string(status) + "&body=" + Encode(body) + extra;
  }

  // A default channel item is enough here, because sendPost takes the full URL as an argument. The
  // field values are repeated literally in SendsExactBytesAndHeaders, so change both together.
  ManifestResult Post(const std::string& url, const base::ContextPtr& ctx = base::Context::Background()) {
    GetDesktopInstallerManifestRequest request{"", "win32", "x64", "1.2.3.4", "en-US", "1.0.0+vdiclient"};
    return EnvConfigItem{}.sendPost(ctx, url, request);
  }

  std::string base_;
};

// One entry with three of its fields set; the decoder leaves the others at their zero values.
const char* kSupported =
    R"({"title":"t","type":"supported","apps":[{"appVersion":"27.1.0","msiDownloadUrl":"https://h/p.msi","msiSize":5}]})";

// Pins how status and body map to the result: 200 and 201 are decoded, while the other statuses
// listed become an HTTP error that quotes the body.
TEST_F(ManifestClientTest, OutcomeTable) {
  struct Case {
    int status;
    std::string body;
    // An answer and an error can come together. The body "null" decodes to an empty record, so the
    // response is set while its empty type is reported as unknown.
    bool has_answer;
    std::string error;  // "" for none; a trailing '*' matches any rest
    // Zero means that the error holds no HTTPError, as with a decoding failure under status 200.
    std::int64_t http_status;
  } cases[] = {
      {200, kSupported, true, "", 0},
      {201, kSupported, true, "", 0},
      {200, R"({"type":"supported"})", true, "", 0},
      {200, "null", true, "unknown response type: ", 0},
      {200, R"({"type":"Supported","apps":[{}]})", true, "unknown response type: Supported", 0},
      {200, R"({"TYPE":"supported","APPS":[{"MSIDOWNLOADURL":"u"}]})", true, "", 0},
      {200, R"({"apps":[{"msiSize":"5"}]})", false, "failed to unmarshal response JSON: *", 0},
      {200, "", false, "failed to unmarshal response JSON: *", 0},
      {200, R"({"type":"supported"} trailing)", false, "failed to unmarshal response JSON: *", 0},
      {202, kSupported, false, std::string("http error 202: unexpected status code: 202, body: ") + kSupported, 202},
      {404, "not found", false, "http error 404: unexpected status code: 404, body: not found", 404},
      {500, "oops", false, "http error 500: unexpected status code: 500, body: oops", 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    ManifestResult result = Post(Url(c.status, c.body));
    EXPECT_EQ(result.response != nullptr, c.has_answer);
    std::string text = base::ErrorText(result.err);
    // The JSON library words the cause itself, so such rows compare just the text before the star
    // and then require that something follows it.
    if (!c.error.empty() && c.error.back() == '*') {
      EXPECT_EQ(text.substr(0, c.error.size() - 1), c.error.substr(0, c.error.size() - 1));
      EXPECT_GT(text.size(), c.error.size() - 1) << "the cause's text follows the prefix";
    } else {
      EXPECT_EQ(text, c.error);
      EXPECT_EQ(result.err == nullptr, c.error.empty());
    }
    auto http = base::As<tracking::HTTPError>(result.err);
    EXPECT_EQ(http ? http->StatusCode : 0, c.http_status);
    // An answer that is not the manifest names the route it came on.
    EXPECT_EQ(net::RouteOf(result.err), c.error.empty() ? "" : "direct");
  }
}

// A 300 is an answer like any other status, even with a Location whose
// target would answer 200: that target is never asked.
TEST_F(ManifestClientTest, MultipleChoicesIsTheAnswerNotARedirect) {
  // A fresh path keeps requests of other tests out of the log query at the end, so an empty log
  // proves that the target was not asked.
  const std::string elsewhere = "/" + testing_support::UniqueTag("choices-target");
  testing_support::ControlPost("/__route?path=" + elsewhere,
                               nlohmann::json{{"status", 200}, {"body", kSupported}}.dump());
  ManifestResult result = Post(Url(300, "choices", "&hdr=Location:" + elsewhere));
  EXPECT_EQ(result.response, nullptr);
  EXPECT_EQ(base::ErrorText(result.err), "http error 300: unexpected status code: 300, body: choices");
  EXPECT_EQ(testing_support::ControlGet("/__requests?path=" + elsewhere).body, "[]");
}

// A status without a body still yields the HTTP error, whose text simply ends after "body: ".
TEST_F(ManifestClientTest, EmptyBodyWithStatus204) {
  ManifestResult result = Post(base_ + "/manifest?status=204");
  EXPECT_EQ(result.response, nullptr);
  EXPECT_EQ(base::ErrorText(result.err), "http error 204: unexpected status code: 204, body: ");
}

TEST_F(ManifestClientTest, AnswerIsDecoded) {
  ManifestResult result = Post(Url(200, kSupported));
  // Fatal checks come first: the response is dereferenced next, and its first entry is indexed
  // after the size check.
  ASSERT_EQ(result.err, nullptr);
  ASSERT_EQ(result.response->Apps.size(), 1u);
  EXPECT_EQ(result.response->Title, "t");
  EXPECT_EQ(result.response->Apps[0].AppVersion, "27.1.0");
  EXPECT_EQ(result.response->Apps[0].MsiSize, 5);
}

// Reads the request back from the service's log, so it checks what went over the wire and not what
// the client meant to send.
TEST_F(ManifestClientTest, SendsExactBytesAndHeaders) {
  const std::string tag = testing_support::UniqueTag("exact-bytes");
  ManifestResult result = Post(Url(200, kSupported, "&tag=" + tag));
  ASSERT_EQ(result.err, nullptr);
  auto log = nlohmann::json::parse(testing_support::ControlGet("/__requests?tag=" + tag).body);
  // Exactly one logged request for the tag also shows that the post was not repeated.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["method"], "POST");
  std::string body = Base64Decode(log[0]["body_b64"].get<std::string>());
  EXPECT_EQ(body,
            R"({"title":"","platform":"win32","architecture":"x64","osVersion":"1.2.3.4",)"
            R"("locale":"en-US","installerVersion":"1.0.0+vdiclient"})");
  // Values are kept in a list per name, so a header sent twice shows up as two values and fails
  // the comparison. Names are lowered because HTTP header names ignore letter case.
  std::map<std::string, std::vector<std::string>> headers;
  for (const auto& h : log[0]["headers"]) {
    std::string name = h[0].get<std::string>();
    for (auto& ch : name) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    headers[name].push_back(h[1].get<std::string>());
  }
  EXPECT_EQ(headers["content-type"], std::vector<std::string>{"application/json"});
  EXPECT_EQ(headers["accept"], std::vector<std::string>{"application/json"});
  EXPECT_EQ(headers["content-length"], std::vector<std::string>{std::to_string(body.size())});
  EXPECT_EQ(headers.count("transfer-encoding"), 0u) << "the body goes with its exact length";
}

TEST_F(ManifestClientTest, TransportFailures) {
  ManifestResult untrusted = Post(testing_support::ServiceUrl("QX_TEST_UNTRUSTED_URL") + "/m?body=" +
                                  Encode(kSupported));
  EXPECT_EQ(untrusted.response, nullptr);
  // rfind with start position 0 can match just at the beginning, so a result of 0 means that the
  // text starts with this prefix.
  EXPECT_EQ(base::ErrorText(untrusted.err).rfind("HTTP POST request failed: ", 0), 0u)
      << base::ErrorText(untrusted.err);

  // The blank makes the host invalid. Only the presence of an error is fixed here, not its
  // wording.
  ManifestResult bad_url = Post("https://exa mple.invalid/");
  EXPECT_EQ(bad_url.response, nullptr);
  EXPECT_NE(bad_url.err, nullptr);
}

// Cancels at two moments. Both errors must still be recognised as Canceled, but the prefix tells
// the phase: the request itself, or the reading of the body.
TEST_F(ManifestClientTest, CancellationBeforeAnswerAndWhileReading) {
  auto cancelled = base::Context::WithCancel();
  cancelled->Cancel();
  ManifestResult before = Post(Url(200, kSupported), cancelled);
  EXPECT_EQ(before.response, nullptr);
  EXPECT_TRUE(base::Is(before.err, base::Canceled()));
  EXPECT_EQ(base::ErrorText(before.err).rfind("HTTP POST request failed: ", 0), 0u);

  auto ctx = base::Context::WithCancel();
  // The delay gives the answer's headers time to arrive, so that the cancel falls into the body
  // read, which stalls after its first bytes. If it came sooner, the error would carry the other
  // prefix.
  std::thread canceller([ctx] {
    std::this_thread::sleep_for(500ms);
    ctx->Cancel();
  });
  ManifestResult during = Post(base_ + "/manifest?size=100000&stall_after=10", ctx);
  // The thread must be joined before it goes out of scope, since destroying a joinable std::thread
  // ends the process.
  canceller.join();
  EXPECT_EQ(during.response, nullptr);
  EXPECT_TRUE(base::Is(during.err, base::Canceled()));
  EXPECT_EQ(base::ErrorText(during.err).rfind("failed to read response body: ", 0), 0u)
      << base::ErrorText(during.err);
}

// One byte over the cap, 8388609 against 8388608, must fail as a read error and so never reach the
// JSON decoder.
TEST_F(ManifestClientTest, OversizedAnswerIsARefusedRead) {
  ManifestResult result = Post(base_ + "/manifest?size=" + std::to_string(kMaxAnswerBytes + 1));
  EXPECT_EQ(result.response, nullptr);
  EXPECT_EQ(base::ErrorText(result.err).rfind("failed to read response body: ", 0), 0u)
      << base::ErrorText(result.err);
}

TEST_F(ManifestClientTest, GetDesktopInstallersReportsThisMachine) {
  // The locale is set up before the request is formed, because the sent locale is compared with
  // i18n::UILocale() below.
  i18n::Init();
  config::InstallerVersion = "27.1.0+vdiclient";
  std::string host = base_.substr(std::string("https://").size());
  // GetDesktopInstallers builds its own URL, which leaves no room for status and body parameters.
  // The answer is therefore registered under the fixed path.
  testing_support::ControlPost("/__route?path=/api/v3/getDesktopInstallerManifest",
                               nlohmann::json{{"status", 200}, {"body", kSupported}}.dump());
  EnvConfigItem channel;
  channel.BaseApiUrl = host;
  EXPECT_EQ(channel.computeManifestURL(), base_ + "/api/v3/getDesktopInstallerManifest");
  ManifestResult result = channel.GetDesktopInstallers(base::Context::Background());
  ASSERT_EQ(result.err, nullptr) << base::ErrorText(result.err);
  auto log = nlohmann::json::parse(
      testing_support::ControlGet("/__requests?path=/api/v3/getDesktopInstallerManifest").body);
  // This path carries no unique tag, so the log may hold earlier requests too. The last one is
  // taken as this test's own.
  ASSERT_FALSE(log.empty());
  auto sent = nlohmann::json::parse(Base64Decode(log.back()["body_b64"].get<std::string>()));
  EXPECT_EQ(sent["title"], "");
  EXPECT_EQ(sent["platform"], "win32");
  // Expected machine facts come from the same helpers at run time, so the test holds on both x64
  // and ARM64 machines.
  EXPECT_EQ(sent["architecture"], windows_utils::IsArm64() ? "arm64" : "x64");
  EXPECT_EQ(sent["osVersion"], windows_utils::OSVersionString());
  EXPECT_EQ(sent["locale"], i18n::UILocale());
  EXPECT_EQ(sent["installerVersion"], "27.1.0+vdiclient");
}

// Init has to run before the table is read. The size check together with the lookup of three
// different names rules out both missing and extra channels.
TEST(ChannelTableTest, ThreeChannelsWithFullContent) {
  Init();
  const EnvConfigMap& table = EnvConfigs();
  ASSERT_EQ(table.size(), 3u);
  struct Row {
    const char *name, *app, *id;
  } rows[] = {{"prod", "Quarix", "quarix.id"}, {"dev", "Quarix Dev", "quarix.dev.id"},
              {"stg", "Quarix Stg", "quarix.stg.id"}};
  for (const auto& row : rows) {
    const EnvConfigItem& item = *table.at(row.name);
    EXPECT_FALSE(item.BaseApiUrl.empty());
    // The base must be a host without scheme or path, since the URL is formed by joining text
    // around it.
    EXPECT_EQ(item.BaseApiUrl.find('/'), std::string::npos);
    EXPECT_EQ(item.DefaultAppToInstall.Name, row.app);
    EXPECT_EQ(item.DefaultAppToInstall.AppId, row.id);
    // The download table is keyed "amd64", whereas the manifest request says "x64" for its
    // architecture, so the two spellings must not be mixed.
    EXPECT_EQ(item.DefaultAppToInstall.DownloadUrls.at("amd64").UrlPath, "/desktop/windows-msix/download/");
    EXPECT_EQ(item.DefaultAppToInstall.DownloadUrls.at("arm64").UrlPath, "/desktop/windows-msix-arm/download/");
    // A fatal size check, because the two entries are indexed directly afterwards; their order is
    // part of what is tested.
    ASSERT_EQ(item.BootstrapApps.size(), 2u);
    EXPECT_EQ(item.BootstrapApps[0].Name, row.app);
    EXPECT_EQ(item.BootstrapApps[0].BylineKey, "desktopWindowsInstaller.apps.quarix.byline");
    EXPECT_FALSE(item.BootstrapApps[0].X64Only);
    EXPECT_EQ(item.BootstrapApps[1].Name, "Quarix Calendar");
    EXPECT_EQ(item.BootstrapApps[1].BylineKey, "desktopWindowsInstaller.apps.calendar.byline");
    EXPECT_TRUE(item.BootstrapApps[1].X64Only);
    EXPECT_EQ(item.computeManifestURL(), "https://" + item.BaseApiUrl + "/api/v3/getDesktopInstallerManifest");
  }
}

}  // namespace
}  // namespace channels
