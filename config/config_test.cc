#include "config/config.h"

#include <gtest/gtest.h>

namespace config {
namespace {

TEST(ConfigTest, SplitTable) {
  struct Case {
    std::string build_string, platform, installer_version;
  } cases[] = {
      {"prod,26.43.5829+vdiclient", "prod", "26.43.5829+vdiclient"},
      {"", "dev", "0.0.0"},
      {"a,b,c", "a", "b"},
      {"stg,", "stg", ""},
      {",1.0+x", "", "1.0+x"},
  };
  for (const auto& c : cases) {
    std::string platform = "dev", installer_version = "0.0.0";
    SplitBuildString(c.build_string, platform, installer_version);
    EXPECT_EQ(platform, c.platform) << c.build_string;
    EXPECT_EQ(installer_version, c.installer_version) << c.build_string;
  }
}

TEST(ConfigTest, InitSplitsTheBuiltInString) {
  Init();
  std::string platform = "dev", installer_version = "0.0.0";
  SplitBuildString(PlatformAndInstallerVersion, platform, installer_version);
  EXPECT_EQ(Platform, platform);
  EXPECT_EQ(InstallerVersion, installer_version);
}

}  // namespace
}  // namespace config
