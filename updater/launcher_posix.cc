#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "updater/launcher.h"

extern char** environ;

namespace updater {
namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

LookPathResult LookPath(const std::string& program) {
  const char* path_env = std::getenv("PATH");
  std::string path = path_env ? path_env : "";
  std::string found;
  size_t start = 0;
  for (;;) {
    size_t end = path.find(':', start);
    std::string dir = path.substr(start, end == std::string::npos ? end : end - start);
    // Relative entries (and the empty entry, which means ".") are never used.
    if (!dir.empty() && dir[0] == '/' && IsExecutableFile(dir + "/" + program)) {
      found = dir + "/" + program;
      break;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (found.empty()) return {"", base::NewError("exec: \"" + program + "\": executable file not found in $PATH")};
  std::string in_working_dir = "./" + program;
  if (IsExecutableFile(in_working_dir) && !SameFile(in_working_dir, found)) {
    return {"", base::NewError("exec: \"" + program +
                               "\": a program of that name in the current directory shadows the search path")};
  }
  return {found, nullptr};
}

base::Error StartDetached(const std::string& program, const std::vector<std::string>& arguments) {
  LookPathResult look = LookPath(program);
  if (look.err) return look.err;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The child gets a session of its own so it outlives this process quietly.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

  std::vector<std::string> argv_storage = {program};
  argv_storage.insert(argv_storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, look.path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) return base::NewError("could not start " + look.path + ": " + std::strerror(rc));
  return nullptr;
}

}  // namespace updater
