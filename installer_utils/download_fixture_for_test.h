// A scratch cache folder, a cancellable context and a recording step for
// each download test, against the HTTPS test service.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "base/path.h"
#include "installer_utils/cache_folder.h"
#include "installer_utils/file_ops.h"
#include "installer_utils/read_file_for_test.h"
#include "installer_utils/recording_step_for_test.h"
#include "testing/test_service.h"

namespace installer_utils {

// `value` with every byte but letters, digits, "-", "." and "_" as %XX, for
// a query parameter.
inline std::string QueryEscaped(const std::string& value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : value) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_') {
      out += c;
    } else {
      out += {'%', kHex[static_cast<unsigned char>(c) >> 4], kHex[static_cast<unsigned char>(c) & 15]};
    }
  }
  return out;
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_url_ = testing_support::ServiceUrl("QX_TEST_URL");
    ASSERT_FALSE(base_url_.empty());
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    folder_ = std::filesystem::temp_directory_path() / ("qx_dl_" + name);
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    // Private to the user whatever the umask, as the download requires.
    using std::filesystem::perms;
    std::filesystem::permissions(folder_, perms::owner_all | perms::group_read | perms::group_exec |
                                              perms::others_read | perms::others_exec);
    cache_ = std::make_unique<ScopedCacheFolderForTesting>(folder_.string());
    tag_ = testing_support::UniqueTag(name);
  }

  void TearDown() override {
    cache_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // A download URL of the service whose query picks the behaviour.
  std::string Url(const std::string& query, const std::string& path = "/dl/setup.msi") const {
    return base_url_ + path + "?" + query + (query.empty() ? "" : "&") + "tag=" + tag_;
  }

  // The digest the service computes for its generated body of `size` bytes.
  static std::string DigestOfSize(std::int64_t size) {
    return testing_support::ControlGet("/__sha512?size=" + std::to_string(size)).body;
  }

  // How many requests carried this test's tag; the log holds one JSON
  // object with a "method" member per request.
  int Requests() const {
    std::string log = testing_support::ControlGet("/__requests?tag=" + tag_).body;
    int count = 0;
    for (auto at = log.find("\"method\""); at != std::string::npos; at = log.find("\"method\"", at + 1)) ++count;
    return count;
  }

  // Names in UTF-8, as the download uses them.
  std::set<std::string> FilesInCache() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      std::u8string name = entry.path().filename().u8string();
      names.emplace(name.begin(), name.end());
    }
    return names;
  }

  std::string CachePath(const std::string& name) const { return base::JoinPath(folder_.string(), name); }

  // A path from UTF-8 text; a plain std::string would be read in the ANSI
  // code page on Windows.
  static std::filesystem::path U8Path(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
  }

  static std::string ReadFile(const std::string& path) { return ReadFileForTest(path); }

  static void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(U8Path(path), std::ios::binary | std::ios::trunc);
    out << content;
  }

  // The service's generated body: byte i is i % 251.
  static std::string GeneratedBody(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>(i % 251);
    return body;
  }

  std::string base_url_;
  std::filesystem::path folder_;
  std::unique_ptr<ScopedCacheFolderForTesting> cache_;
  std::string tag_;
  base::ContextPtr ctx_ = base::Context::WithCancel();
  RecordingStep step_;
};

}  // namespace installer_utils
