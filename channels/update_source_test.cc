// A site's own update source: the policy value's checks and the resolution
// of bare package names (tables), and the offer read from the HTTPS test
// service and from a folder.
#include "channels/update_source.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "base/path.h"
#include "testing/test_service.h"

namespace channels {
namespace {

using installer_utils::PathStyle;

struct ValueCase {
  const char* value;
  PathStyle style;
  const char* beside;   // set when the value is taken
  const char* refused;  // set when it is not
};

TEST(UpdateSourceValueTest, TakesAnHttpsFileOrAnAbsoluteFileAndRefusesTheRest) {
  const ValueCase cases[] = {
      {"https://updates.example.corp/vdi/offer.json", PathStyle::kPosix, "https://updates.example.corp/vdi/", ""},
      {"HTTPS://updates.example.corp:8443/offer.json", PathStyle::kWindows, "HTTPS://updates.example.corp:8443/", ""},
      {"/srv/vdi/offer.json", PathStyle::kPosix, "/srv/vdi/", ""},
      {"/offer.json", PathStyle::kPosix, "/", ""},
      {R"(\\corp\dfs\vdi\offer.json)", PathStyle::kWindows, R"(\\corp\dfs\vdi\)", ""},
      {R"(Z:\tmp\site\offer.json)", PathStyle::kWindows, R"(Z:\tmp\site\)", ""},
      {"", PathStyle::kPosix, nullptr, "empty"},
      {"http://updates.example.corp/offer.json", PathStyle::kPosix, nullptr, "an http URL, not https"},
      {"https://user:secret@updates.example.corp/offer.json", PathStyle::kPosix, nullptr,
       "holds a user name or password"},
      {"https://updates.example.corp/offer.json?v=2", PathStyle::kPosix, nullptr,
       "an https URL with a query or fragment"},
      {"https://updates.example.corp/vdi/", PathStyle::kPosix, nullptr, "names a folder, not a file"},
      {"https://updates.example.corp", PathStyle::kPosix, nullptr, "names a folder, not a file"},
      {"ftp://updates.example.corp/offer.json", PathStyle::kPosix, nullptr,
       "not an https URL or an absolute path of a file"},
      {"file:///srv/vdi/offer.json", PathStyle::kPosix, nullptr, "not an https URL or an absolute path of a file"},
      {"srv/vdi/offer.json", PathStyle::kPosix, nullptr, "not an https URL or an absolute path of a file"},
      {"/srv/vdi/", PathStyle::kPosix, nullptr, "names a folder, not a file"},
      {"/srv/vdi/..", PathStyle::kPosix, nullptr, "names a folder, not a file"},
      {R"(vdi\offer.json)", PathStyle::kWindows, nullptr, "not an https URL or an absolute path of a file"},
      {R"(\\corp\dfs)", PathStyle::kWindows, nullptr, "names a folder, not a file"},
      {R"(\\?\C:\vdi\offer.json)", PathStyle::kWindows, nullptr, "not an https URL or an absolute path of a file"},
      {R"(\\.\pipe\offer.json)", PathStyle::kWindows, nullptr, "not an https URL or an absolute path of a file"},
      {"/srv/vdi/offer\n.json", PathStyle::kPosix, nullptr, "not an https URL or an absolute path of a file"},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.value);
    const ParsedUpdateSource parsed = ParseUpdateSource(c.value, c.style);
    if (c.beside) {
      ASSERT_TRUE(parsed.source.has_value()) << parsed.refused;
      EXPECT_EQ(parsed.source->location, c.value);
      EXPECT_EQ(parsed.source->beside, c.beside);
      EXPECT_EQ(parsed.source->kind, std::string_view(c.value).find("://") == std::string_view::npos
                                         ? UpdateSource::Kind::kFile
                                         : UpdateSource::Kind::kUrl);
    } else {
      EXPECT_FALSE(parsed.source.has_value());
      EXPECT_EQ(parsed.refused, c.refused);
      EXPECT_EQ(parsed.names_credentials, parsed.refused == "holds a user name or password");
    }
  }
}

struct PackageCase {
  const char* source;
  PathStyle style;
  const char* url;
  const char* resolved;  // nullptr: refused
};

TEST(UpdateSourcePackageTest, ABareNameIsTheFileBesideTheSourceAndHttpsStaysAsItIs) {
  const PackageCase cases[] = {
      {"https://updates.example.corp/vdi/offer.json", PathStyle::kPosix, "quarix-27.4.0.msi",
       "https://updates.example.corp/vdi/quarix-27.4.0.msi"},
      {"https://updates.example.corp/vdi/offer.json", PathStyle::kPosix, "quarix 27.msi",
       "https://updates.example.corp/vdi/quarix%2027.msi"},
      {"https://updates.example.corp/vdi/offer.json", PathStyle::kPosix, "https://cdn.example.com/q.msi",
       "https://cdn.example.com/q.msi"},
      {"/srv/vdi/offer.json", PathStyle::kPosix, "quarix-27.4.0.msi", "/srv/vdi/quarix-27.4.0.msi"},
      {R"(\\corp\dfs\vdi\offer.json)", PathStyle::kWindows, "quarix-27.4.0.msi",
       R"(\\corp\dfs\vdi\quarix-27.4.0.msi)"},
      {"/srv/vdi/offer.json", PathStyle::kPosix, "https://cdn.example.com/q.msi", "https://cdn.example.com/q.msi"},
      {"/srv/vdi/offer.json", PathStyle::kPosix, "http://cdn.example.com/q.msi", nullptr},
      {"/srv/vdi/offer.json", PathStyle::kPosix, "../q.msi", nullptr},
      {"/srv/vdi/offer.json", PathStyle::kPosix, "..", nullptr},
      {"/srv/vdi/offer.json", PathStyle::kPosix, "sub/q.msi", nullptr},
      {R"(\\corp\dfs\vdi\offer.json)", PathStyle::kWindows, R"(sub\q.msi)", nullptr},
      {R"(\\corp\dfs\vdi\offer.json)", PathStyle::kWindows, R"(C:q.msi)", nullptr},
      {"/srv/vdi/offer.json", PathStyle::kPosix, "/etc/q.msi", nullptr},
      {"/srv/vdi/offer.json", PathStyle::kPosix, "%2e%2e%2fq.msi", nullptr},
      {"/srv/vdi/offer.json", PathStyle::kPosix, "NUL.msi", nullptr},
      {"/srv/vdi/offer.json", PathStyle::kPosix, "", nullptr},
  };
  for (const PackageCase& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " + " + c.url);
    const std::optional<UpdateSource> source = ParseUpdateSource(c.source, c.style).source;
    ASSERT_TRUE(source.has_value());
    const std::optional<std::string> resolved = ResolvePackageUrl(*source, c.url, c.style);
    if (c.resolved) {
      EXPECT_EQ(resolved, std::optional<std::string>(c.resolved));
    } else {
      EXPECT_EQ(resolved, std::nullopt) << *resolved;
    }
  }
}

constexpr char kDigest[] = "z4PhNX7vuL3xVChQ1m2AB9Yg9AQjWg3thOwAH4KQ2gnG2Rz2fC2sR3y1vLhkxgRXC9AJr0ld4KGhGAH6S05kVw==";

std::string Offer(const std::string& msi_url, std::int64_t size = 1234, const std::string& digest = kDigest) {
  nlohmann::json app = {{"appVersion", "27.4.0"}, {"msiDownloadUrl", msi_url}, {"msiSize", size},
                        {"msiSha512", digest}};
  return nlohmann::json{{"title", ""}, {"type", "supported"}, {"apps", {app}}}.dump();
}

// The offer served by the test service at a path of its own, or written to a
// file in a folder of its own.
class UpdateSourceReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tag_ = testing_support::UniqueTag("source");
    folder_ = std::filesystem::temp_directory_path() / ("qx_update_source_" + tag_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  UpdateSource Served(int status, const std::string& body) {
    const std::string path = "/site-" + tag_ + "/offer.json";
    EXPECT_EQ(testing_support::ControlPost("/__route?path=" + path,
                                           nlohmann::json{{"status", status}, {"body", body}}.dump())
                  .status,
              200);
    return *ParseUpdateSource(testing_support::ServiceUrl("QX_TEST_URL") + path).source;
  }
  UpdateSource Written(const std::string& body) {
    const std::string path = base::JoinPath(folder_.string(), "offer.json");
    std::ofstream(path, std::ios::binary) << body;
    return *ParseUpdateSource(path).source;
  }

  std::string tag_;
  std::filesystem::path folder_;
};

TEST_F(UpdateSourceReadTest, AnHttpsSourceResolvesABareNameToItsOwnFolder) {
  const UpdateSource source = Served(200, Offer("quarix-27.4.0.msi"));
  const ManifestResult result = ReadUpdateSource(base::Context::Background(), source);
  ASSERT_EQ(result.err, nullptr) << base::ErrorText(result.err);
  ASSERT_EQ(result.response->Apps.size(), 1u);
  EXPECT_EQ(result.response->Apps[0].MsiDownloadUrl, source.beside + "quarix-27.4.0.msi");
  const auto requests =
      nlohmann::json::parse(testing_support::ControlGet("/__requests?path=/site-" + tag_ + "/offer.json").body);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "GET");
}

TEST_F(UpdateSourceReadTest, AFolderSourceKeepsABareNameForTheFolderMirrorCode) {
  const UpdateSource source = Written(Offer("quarix-27.4.0.msi"));
  const ManifestResult result = ReadUpdateSource(base::Context::Background(), source);
  ASSERT_EQ(result.err, nullptr) << base::ErrorText(result.err);
  EXPECT_EQ(result.response->Apps[0].MsiDownloadUrl, "quarix-27.4.0.msi");
}

TEST_F(UpdateSourceReadTest, ASourceThatCannotBeUsedFailsWithItsCause) {
  struct Case {
    const char* name;
    std::function<UpdateSource()> source;
    std::string cause_begins;
  };
  const std::string https_package = "https://cdn.example.com/q.msi";
  const Case cases[] = {
      {"not served", [&] { return Served(404, "gone"); }, "http error 404: unexpected status code: 404"},
      {"unparsable over https", [&] { return Served(200, "{\"apps\": [}"); }, "failed to unmarshal response JSON"},
      {"unparsable in a folder", [&] { return Written("<html>"); }, "failed to unmarshal response JSON"},
      {"no such file", [&] { return *ParseUpdateSource(base::JoinPath(folder_.string(), "absent.json")).source; },
       "no such file"},
      {"a folder", [&] {
         std::filesystem::create_directories(folder_ / "dir.json");
         return *ParseUpdateSource(base::JoinPath(folder_.string(), "dir.json")).source;
       },
       "open "},
      {"no digest", [&] { return Served(200, Offer("q.msi", 1234, "")); },
       "the offer of 27.4.0 has no size and SHA-512 digest"},
      {"no size", [&] { return Written(Offer(https_package, 0)); }, "the offer of 27.4.0 has no size and SHA-512"},
      {"a path", [&] { return Written(Offer("../q.msi")); }, "the package URL ../q.msi of 27.4.0 is neither"},
      {"plain http", [&] { return Served(200, Offer("http://cdn.example.com/q.msi")); },
       "the package URL http://cdn.example.com/q.msi of 27.4.0 is neither"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const UpdateSource source = c.source();
    const ManifestResult result = ReadUpdateSource(base::Context::Background(), source);
    EXPECT_EQ(result.response, nullptr);
    const std::string text = base::ErrorText(result.err);
    const std::string prefix = "update source " + source.location + ": ";
    ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
    EXPECT_EQ(text.substr(prefix.size(), c.cause_begins.size()), c.cause_begins) << text;
  }
}

TEST_F(UpdateSourceReadTest, AnUnreachableSourceFailsAsARequest) {
  // The plain listener speaks no TLS: the request fails before any answer.
  std::string plain = testing_support::ServiceUrl("QX_TEST_PLAIN_URL");
  plain.replace(0, plain.find("://"), "https");
  const UpdateSource source = *ParseUpdateSource(plain + "/site-" + tag_ + "/offer.json").source;
  const ManifestResult result = ReadUpdateSource(base::Context::Background(), source);
  EXPECT_EQ(base::ErrorText(result.err).rfind("update source " + source.location + ": HTTP GET request failed: ", 0),
            0u)
      << base::ErrorText(result.err);
}

#ifndef _WIN32
TEST_F(UpdateSourceReadTest, ASourceFileBehindALinkIsNotRead) {
  const UpdateSource target = Written(Offer("q.msi"));
  const std::filesystem::path link = folder_ / "linked.json";
  std::filesystem::create_symlink(target.location, link);
  const UpdateSource source = *ParseUpdateSource(link.string()).source;
  const ManifestResult result = ReadUpdateSource(base::Context::Background(), source);
  EXPECT_EQ(base::ErrorText(result.err), "update source " + link.string() + ": open " + link.string() +
                                             ": is a symbolic link");
}
#endif

}  // namespace
}  // namespace channels
