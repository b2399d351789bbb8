/*
 * Makes one file system object per case in a scratch folder, opens it and compares the reason that
 * WhyNotOwnFile() gives, which is empty for the one case that passes.
 */
#include "base/own_file_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "base/scoped_fd_posix.h"

namespace base {
namespace {

namespace fs = std::filesystem;

TEST(OwnFileTest, OnlyTheUsersOwnRegularFileWithOneNamePasses) {
  // The process id keeps test programs that run at the same time apart.
  const fs::path folder = fs::temp_directory_path() / ("qx_own_file_test_" + std::to_string(::getpid()));
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* why;
  } cases[] = {
      {"own file", [](const fs::path& p) { std::ofstream(p) << "x"; }, ""},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, "is not a regular file"},
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "is not a regular file"},
      {"group-writable",
       [](const fs::path& p) {
         std::ofstream(p) << "x";
         // Added afterwards, because the umask usually takes this bit away at creation.
         fs::permissions(p, fs::perms::group_write, fs::perm_options::add);
       },
       "is writable by group or others"},
      {"second name",
       [&folder](const fs::path& p) {
         std::ofstream(p) << "x";
         fs::create_hard_link(p, folder / "other-name");
       },
       "has other names (hard links)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Frees the names "file" and "other-name" that the case before may have used.
    fs::remove_all(folder);
    fs::create_directory(folder);
    const fs::path path = folder / "file";
    c.make(path);
    // Without O_NONBLOCK, opening the fifo would wait for a writer that never comes.
    ScopedFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_GE(fd.get(), 0);
    EXPECT_EQ(WhyNotOwnFile(fd.get()), c.why);
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace base
