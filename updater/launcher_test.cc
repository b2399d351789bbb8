/*
 * Tests how the launcher turns a program name and its arguments into a started process: quoting,
 * the PATH search, the refusal of batch files whose arguments cmd.exe would reinterpret, and, on
 * Windows, a real start. The quoting and refusal tests are plain tables. The search rule and start
 * tests change process-wide state and put it back afterwards, so they must not run beside other
 * tests in one process.
 */
#include "updater/launcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <filesystem>
#include <fstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace updater {
namespace {

// Text without spaces or quotes passes unchanged, but an empty argument needs a bare pair of
// quotes or it would vanish from the command line. Backslashes double only where a quote follows
// them: the two in `a\\"b` become four, plus one that escapes the quote, and a trailing backslash
// doubles so that it does not escape the closing quote.
TEST(QuoteWindowsArgumentTest, RoundTripRules) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"/qn", "/qn"},
      {"", "\"\""},
      {"C:\\Users\\A B\\pkg.msi", "\"C:\\Users\\A B\\pkg.msi\""},
      {"C:\\dir with space\\", "\"C:\\dir with space\\\\\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      {"C:\\no\\spaces", "C:\\no\\spaces"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteWindowsArgument(c.in), c.out) << c.in;
}

TEST(LookPathTest, MissingProgramIsAnError) {
  LookPathResult r = LookPath("qx-no-such-program-anywhere");
  EXPECT_TRUE(r.path.empty());
  ASSERT_NE(r.err, nullptr);
}

#ifndef _WIN32
// The search rule on real files: PATH and the working directory set for one
// scope, in a fresh folder "a" (an executable "prog"), "b" (a "prog" that
// may not run, and an executable "tool"), "c" (another executable "prog").
class LookPathRuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    root_ = fs::temp_directory_path() / "qx_look_path_rule";
    fs::remove_all(root_);
    for (const char* folder : {"a", "b", "c"}) fs::create_directories(root_ / folder);
    Make("a/prog", 0755);
    Make("b/prog", 0644);
    Make("b/tool", 0755);
    Make("c/prog", 0755);
    // Copied into a string, because a later setenv may invalidate the pointer that getenv
    // returned.
    if (const char* path = std::getenv("PATH")) saved_path_ = path;
    saved_working_dir_ = fs::current_path();
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    // The process must not stand in the folder that the next line deletes.
    std::filesystem::current_path(saved_working_dir_);
    std::filesystem::remove_all(root_);
  }
  void Make(const std::string& name, mode_t mode) {
    std::ofstream(root_ / name) << "#!/bin/sh\n";
    // The stream creates the file without execute bits and subject to the umask, so the mode is
    // set explicitly afterwards.
    chmod((root_ / name).c_str(), mode);
  }
  std::string At(const std::string& name) const { return (root_ / name).string(); }

  std::filesystem::path root_;
  std::string saved_path_;
  std::filesystem::path saved_working_dir_;
};

TEST_F(LookPathRuleTest, AbsoluteEntriesInOrderAndNoStandInFromTheWorkingDirectory) {
  // Exactly one of `found` and `error` is filled in each row. In the row on relative entries the
  // working directory is the root itself, so `a` and `c` would lead to executable programs if such
  // entries were followed.
  struct Case {
    const char* name;
    std::string path, working_dir, program, found, error;
  } cases[] = {
      {"first absolute entry that holds it", "b:" + At("b") + ":" + At("a") + ":" + At("c"), "/", "prog",
       At("a") + "/prog", ""},
      {"a file that may not run is passed over", At("b") + ":" + At("c"), "/", "prog", At("c") + "/prog", ""},
      {"relative and empty entries are never used", "a::.:c", At("."), "prog", "",
       "exec: \"prog\": executable file not found in $PATH"},
      {"the very file found may sit in the working directory", At("a"), At("a"), "prog", At("a") + "/prog", ""},
      {"another file of that name there blocks the start", At("a"), At("c"), "prog", "",
       "exec: \"prog\": a program of that name in the current directory shadows the search path"},
      {"a file there that may not run blocks nothing", At("a"), At("b"), "prog", At("a") + "/prog", ""},
      {"an entry ending in a separator", At("b") + "/", "/", "tool", At("b") + "//tool", ""},
  };
  for (const Case& c : cases) {
    setenv("PATH", c.path.c_str(), 1);
    std::filesystem::current_path(c.working_dir);
    LookPathResult result = LookPath(c.program);
    EXPECT_EQ(result.path, c.found) << c.name;
    EXPECT_EQ(result.err ? base::ErrorText(result.err) : "", c.error) << c.name;
  }
}
#endif

// The extension decides first, whatever its letter case: `.exe` and `.COM` take `&` and `%`, while
// `.bat` and `.CMD` take plain arguments only, among them a path with spaces and backslashes.
TEST(RefuseBatchArgumentsTest, OnlyBatchFilesWithArgumentsThatCmdReinterprets) {
  const std::vector<std::string> plain = {"/qn", "/i", "C:\\Users\\A B\\AppData\\Local\\pkg.msi"};
  struct Case {
    std::string program;
    std::vector<std::string> arguments;
    bool refused;
  } cases[] = {
      {"C:\\Windows\\system32\\msiexec.exe", {"/qn", "/i", "a&calc.msi"}, false},
      {"C:\\tools\\msiexec.COM", {"/qn", "/i", "100%.msi"}, false},
      {"C:\\tools\\msiexec.bat", plain, false},
      {"C:\\tools\\msiexec.CMD", plain, false},
      {"C:\\tools\\msiexec.bat", {"/qn", "/i", "a&calc.msi"}, true},
      {"C:\\tools\\msiexec.Bat", {"/qn", "/i", "%PATH%.msi"}, true},
      {"C:\\tools\\msiexec.cmd", {"/qn", "/i", "x!y!.msi"}, true},
      {"C:\\tools\\msiexec.cmd", {"/qn", "/i", "say \"hi\".msi"}, true},
      {"C:\\tools\\msiexec.cmd", {"/qn", "/i", "a|b<c>d(e)^f.msi"}, true},
      {"C:\\tools\\msiexec.cmd", {"/qn", "/i", "line\nbreak.msi"}, true},
      {"C:\\tools\\msiexec.cmd", {"/qn", "/i", "a,b;c=d.msi"}, true},
  };
  for (const Case& c : cases) {
    base::Error err = RefuseBatchArguments(c.program, c.arguments);
    EXPECT_EQ(err != nullptr, c.refused) << c.program << " " << c.arguments.back();
  }
}

#ifdef _WIN32
// Sets PATH for one scope.
class ScopedPath {
 public:
  explicit ScopedPath(const std::wstring& value) {
    wchar_t buffer[32767];
    DWORD n = GetEnvironmentVariableW(L"PATH", buffer, 32767);
    previous_.assign(buffer, n);
    SetEnvironmentVariableW(L"PATH", value.c_str());
  }
  ~ScopedPath() { SetEnvironmentVariableW(L"PATH", previous_.c_str()); }

 private:
  std::wstring previous_;
};

TEST(StartDetachedTest, BatchFileOnThePathStartsOnlyWithPlainArguments) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / "qx_launcher_batch";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path marker = folder / "ran.txt";
  // `%3` is the package path, the third argument, and `%~dp0` is the batch file's own folder, so
  // the marker lands there whatever the working directory is.
  std::ofstream(folder / "msiexec.bat") << "@echo %3> \"%~dp0ran.txt\"\r\n";
  // PATH holds nothing but this folder, so the bare name `msiexec` leads to the batch file and not
  // to the system's installer.
  ScopedPath path(folder.wstring());

  base::Error refused = StartDetached("msiexec", {"/qn", "/i", "a&echo injected>x.msi"});
  ASSERT_NE(refused, nullptr);
  EXPECT_NE(base::ErrorText(refused).find("batch file"), std::string::npos) << base::ErrorText(refused);

  base::Error started = StartDetached("msiexec", {"/qn", "/i", "C:\\some folder\\pkg.msi"});
  ASSERT_EQ(started, nullptr) << base::ErrorText(started);
  // The start does not wait for the child, so the marker is polled for up to 200 times 50 ms, ten
  // seconds.
  for (int waited = 0; waited < 200 && !fs::exists(marker); ++waited) Sleep(50);
  EXPECT_TRUE(fs::exists(marker)) << "the batch file ran";
  Sleep(200);  // let cmd.exe close the file before the folder goes
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}
#endif

}  // namespace
}  // namespace updater
