/*
 * Answers LookPath's questions about the platform with POSIX calls and starts the program it finds
 * as a detached child. StartDetached first resolves the name, then builds the spawn settings, and
 * only when both succeed hands them to posix_spawn. An error at any of these steps comes back to
 * the caller with the path or name in its text. Success means that the child was spawned; its exit
 * status is not collected here.
 */
#include <fcntl.h>
#include <signal.h>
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
namespace internal {

SearchPath SearchPathFor(const std::string&) {
  const char* entries = std::getenv("PATH");
  // An unset PATH reads as empty, so the lookup ends in "not found". The one empty extension makes
  // FindRunnable try the name as it stands; an empty list would try nothing.
  return {entries ? entries : "", ':', "$PATH", {""}};
}

bool IsAbsoluteFolder(std::string_view folder) { return folder.starts_with('/'); }

std::string InFolder(std::string_view folder, const std::string& program) {
  return std::string(folder) + "/" + program;
}

bool IsRunnable(const std::string& path) {
  struct stat st {};
  // The regular-file test is needed because a directory with search permission passes X_OK too.
  // stat follows links, so a link to an executable counts.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  // Device and inode together identify a file, so links to one program compare equal. A failed
  // stat gives false, which makes LookPath refuse the start.
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace internal

namespace {

// The spawn settings, destroyed with the object; `err` tells whether each
// call that made them succeeded.
class SpawnSettings {
 public:
  SpawnSettings() {
    if (int rc = posix_spawn_file_actions_init(&actions_)) {
      err = Failure("file actions", rc);
      return;
    }
    // Set only after the init succeeded, so the destructor never destroys an object that was not
    // made.
    actions_made_ = true;
    if (int rc = posix_spawnattr_init(&attributes_)) {
      err = Failure("spawn attributes", rc);
      return;
    }
    attributes_made_ = true;
    // The null device as standard input, output and error.
    int rc = posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    // Each later call runs only while rc is 0, so the first failure's code is the one reported.
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0);
    if (rc != 0) {
      err = Failure("file actions", rc);
      return;
    }
    // The child gets a session of its own so it outlives this process quietly,
    // and the signals this process blocks or ignores (the requests to end it,
    // taken by a thread of its own) back as a program expects them.
    sigset_t none, end_requests;
    sigemptyset(&none);
    sigemptyset(&end_requests);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&end_requests, signal);
    // Without these flags the mask and default-signal sets given below would be ignored.
    rc = posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attributes_, &none);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attributes_, &end_requests);
    if (rc != 0) err = Failure("spawn attributes", rc);
  }
  ~SpawnSettings() {
    if (actions_made_) posix_spawn_file_actions_destroy(&actions_);
    if (attributes_made_) posix_spawnattr_destroy(&attributes_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

  base::Error err;

 private:
  static base::Error Failure(const std::string& what, int code) {
    return base::NewError("could not prepare the " + what + ": " + std::strerror(code));
  }

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
  bool actions_made_ = false;
  bool attributes_made_ = false;
};

}  // namespace

base::Error StartDetached(const std::string& program, const std::vector<std::string>& arguments) {
  LookPathResult look = LookPath(program);
  if (look.err) return look.err;

  SpawnSettings settings;
  if (settings.err) return base::Wrapf("could not start " + look.path, settings.err);

  std::vector<std::string> argv_storage = {program};
  argv_storage.insert(argv_storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers lead into argv_storage, which must not grow or change from here until the spawn.
  for (std::string& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  // The file run is the resolved path, while argv[0] stays the name as the caller gave it.
  int rc = posix_spawn(&pid, look.path.c_str(), settings.actions(), settings.attributes(), argv.data(), environ);
  if (rc != 0) return base::NewError("could not start " + look.path + ": " + std::strerror(rc));
  return nullptr;
}

}  // namespace updater
