/*
 * Checks how the current and reported versions follow from the build and installer versions, and
 * how a product version is read from a file. The reading tests differ by platform: on Windows they
 * open sample programs that lie beside the test program, elsewhere they write files that hold a
 * version record.
 */
#include "updater/build_version.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#ifndef _WIN32
#include "updater/version_record.h"
#endif

namespace updater {
namespace {

// The cut is at the first "+", so "1.0+a+b" gives "1.0"; when both inputs are empty, only the
// suffix is reported.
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

#ifdef _WIN32
// Version resources as other builds lay them out (updater/testdata/*.rc): the
// translation list is tried in its order, then the fallback pairs.
TEST(ReadProductVersionTest, TranslationListInOrderThenFallbacks) {
  const std::string own = OwnModulePath();
  // The + 1 keeps the separator in the folder; with no separator at all, npos + 1 wraps to 0 and
  // the folder is empty.
  const std::string folder = own.substr(0, own.find_last_of("\\/") + 1);
  struct Case {
    const char* program;
    const char* version;
  } cases[] = {
      {"version_german_only.exe", "7.4.0-de"},
      {"version_listed_order.exe", "2.0.0-second-listed"},
      {"version_fallback_only.exe", "0.4.0-neutral"},
      {"version_unlisted_fallback.exe", "4.9.0-ansi"},
      {"version_without_product.exe", ""},
  };
  for (const Case& c : cases) {
    const std::string path = folder + c.program;
    // ReadProductVersion also gives "" for a missing file, so without this check the last case
    // would pass even if its program were not there.
    ASSERT_TRUE(std::ifstream(path).good()) << path;
    EXPECT_EQ(ReadProductVersion(path), c.version) << c.program;
  }
}
#else
// POSIX builds carry the version as a record inside the file.
TEST(ReadProductVersionTest, FindsRecordAnywhereInTheFile) {
  const std::string path = ::testing::TempDir() + "/qx_version_record.bin";
  // The reader takes blocks of 65536 bytes. The second padding starts the marker 5 bytes before
  // the first block ends, to test a marker split between blocks; the third puts it in the fourth
  // block.
  for (size_t padding : {size_t{0}, size_t{65536 - 5}, size_t{200000}}) {
    {
      // The inner braces close the stream, which flushes the record to disk before it is read
      // back.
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
