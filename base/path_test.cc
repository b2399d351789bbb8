/*
 * Compares joined paths with a table that the platform picks at build time; only the row with the
 * empty folder is shared.
 */
#include "base/path.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

// The roots "C:\" and "/" already end in a separator and must not get a second one, while
// "relative" gets one.
TEST(JoinPathTest, OneSeparatorOfThePlatformBetweenFolderAndName) {
  struct Case {
    std::string folder, name, joined;
  } cases[] = {
      {"", "quarix-apps-installers", "quarix-apps-installers"},
#ifdef _WIN32
      {"C:\\Users\\a\\AppData\\Local", "x", "C:\\Users\\a\\AppData\\Local\\x"},
      {"C:\\", "x", "C:\\x"},
      {"C:/Users/a/", "x", "C:/Users/a/x"},
      {"\\\\server\\share", "quarix-vdi-updater.log", "\\\\server\\share\\quarix-vdi-updater.log"},
#else
      {"/home/a/.cache", "x", "/home/a/.cache/x"},
      {"/", "x", "/x"},
      {"/home/a/.cache/", "x", "/home/a/.cache/x"},
      {"relative", "quarix-vdi-updater.log", "relative/quarix-vdi-updater.log"},
      // A backslash is a plain character of a POSIX name.
      {"/tmp/a\\", "x", "/tmp/a\\/x"},
#endif
  };
  for (const Case& c : cases) EXPECT_EQ(JoinPath(c.folder, c.name), c.joined) << c.folder << " + " << c.name;
}

}  // namespace
}  // namespace base
