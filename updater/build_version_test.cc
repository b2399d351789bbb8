#include "updater/build_version.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#ifndef _WIN32
#include "updater/version_record.h"
#endif

namespace updater {
namespace {

TEST(ResolveVersionsTest, Table) {
  struct Case {
    const char *build, *installer, *current, *reported;
  } cases[] = {
      {"26.43.5829", "26.43.5829+vdiclient", "26.43.5829", "26.43.5829+vdiclient"},
      {"27.1.0", "26.43.5829+vdiclient", "27.1.0", "27.1.0+vdiclient"},
      {"", "26.43.5829+vdiclient", "26.43.5829", "26.43.5829+vdiclient"},
      {"", "0.0.0", "0.0.0", "0.0.0+vdiclient"},
      {"", "1.0+a+b", "1.0", "1.0+vdiclient"},
      {"", "+vdiclient", "", "+vdiclient"},
      {"", "", "", "+vdiclient"},
  };
  for (const auto& c : cases) {
    ResolvedVersions r = resolveVersions(c.build, c.installer);
    EXPECT_EQ(r.current, c.current) << c.build << " / " << c.installer;
    EXPECT_EQ(r.installer_version, c.reported) << c.build << " / " << c.installer;
  }
}

TEST(ReadProductVersionTest, MissingFileGivesEmpty) {
  EXPECT_EQ(ReadProductVersion("no/such/file.exe"), "");
}

TEST(ReadProductVersionTest, OwnModuleIsFound) {
  EXPECT_FALSE(OwnModulePath().empty());
}

#ifndef _WIN32
// POSIX builds carry the version as a record inside the file.
TEST(ReadProductVersionTest, FindsRecordAnywhereInTheFile) {
  const std::string path = ::testing::TempDir() + "/qx_version_record.bin";
  for (size_t padding : {size_t{0}, size_t{65536 - 5}, size_t{200000}}) {
    {
      std::ofstream out(path, std::ios::binary);
      out << std::string(padding, 'x') << VersionRecordMarker() << "27.1.0" << '\0' << "tail";
    }
    EXPECT_EQ(ReadProductVersion(path), "27.1.0") << padding;
  }
  {
    std::ofstream out(path, std::ios::binary);
    out << "no record here";
  }
  EXPECT_EQ(ReadProductVersion(path), "");
  std::remove(path.c_str());
}
#endif

}  // namespace
}  // namespace updater
