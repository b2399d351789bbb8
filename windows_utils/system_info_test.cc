/*
 * Checks the version format with fixed numbers, then the live queries, whose values differ by
 * machine and so are tested for shape and consistency only.
 */
#include "windows_utils/system_info.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

namespace windows_utils {
namespace {

TEST(SystemInfoTest, FormatPacksLegacyVersionValue) {
  EXPECT_EQ(FormatOSVersion(10, 0, 19045), "1248133130.10.0.19045");  // 19045 * 65536 + 10
  // 7601 * 65536 + 1 * 256 + 6: the case where minor is not zero.
  EXPECT_EQ(FormatOSVersion(6, 1, 7601), "498139398.6.1.7601");
  EXPECT_EQ(FormatOSVersion(0, 0, 0), "0.0.0.0");
  // Bits shifted past bit 31 are lost.
  EXPECT_EQ(FormatOSVersion(10, 0, 0x1FFFF), std::to_string(0xFFFF000Au) + ".10.0.131071");
}

TEST(SystemInfoTest, LiveValuesAreWellFormedAndConsistent) {
  std::string text = OSVersionString();
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, std::regex(R"((\d+)\.(\d+)\.(\d+)\.(\d+))"))) << text;
  auto major = std::strtoul(m[2].str().c_str(), nullptr, 10);
  auto minor = std::strtoul(m[3].str().c_str(), nullptr, 10);
  auto build = std::strtoul(m[4].str().c_str(), nullptr, 10);
  // Formatting the three parsed parts again must give the same text, which also checks the packed
  // number.
  EXPECT_EQ(text, FormatOSVersion(major, minor, build));
  EXPECT_GT(major, 0u) << "the live query should find a version";
#if defined(__x86_64__) && !defined(_WIN32)
  EXPECT_FALSE(IsArm64());
#endif
}

}  // namespace
}  // namespace windows_utils
