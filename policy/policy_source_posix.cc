#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "base/scoped_fd_posix.h"
#include "policy/policy_source.h"

namespace policy {
namespace {

// A policy file is a few hundred bytes; anything far larger is not one.
constexpr off_t kMaxFileBytes = 64 * 1024;

Policies NoPolicy(const std::string& path, const std::string& why) {
  Policies policies;
  policies.notes.push_back("policy file " + path + " not used: " + why);
  return policies;
}

RawValue FromJson(const nlohmann::json& value) {
  RawValue raw;
  if (value.is_number_integer() && !value.is_number_float()) {
    const bool fits = value.is_number_unsigned() ? value.get<std::uint64_t>() <= 0xffffffffULL
                                                 : value.get<std::int64_t>() >= 0 &&
                                                       value.get<std::int64_t>() <= 0xffffffffLL;
    if (fits) {
      raw.type = RawValue::Type::kNumber;
      raw.type_name = "number";
      raw.number = static_cast<std::uint32_t>(value.get<std::uint64_t>());
      return raw;
    }
    raw.type_name = "number out of 0 to 4294967295";
    return raw;
  }
  if (value.is_boolean()) {
    raw.type = RawValue::Type::kBoolean;
    raw.type_name = "boolean";
    raw.number = value.get<bool>() ? 1 : 0;
    return raw;
  }
  if (value.is_string()) {
    raw.type = RawValue::Type::kText;
    raw.type_name = "string";
    raw.text = value.get<std::string>();
    return raw;
  }
  raw.type_name = value.is_number_float() ? "fractional number" : value.type_name();
  return raw;
}

// Whether only root (or `trusted_owner`) can change what `info` describes:
// its owner is one of them, and no one else may write it (its group may,
// when that is root's).
std::string UntrustedOwnerOrMode(const struct stat& info, unsigned trusted_owner) {
  if (info.st_uid != 0 && info.st_uid != trusted_owner) {
    return "owned by user " + std::to_string(info.st_uid) + ", not by root";
  }
  if ((info.st_mode & S_IWOTH) || ((info.st_mode & S_IWGRP) && info.st_gid != 0)) return "writable by others";
  return "";
}

// Whoever may change a folder on the way to the file may put another file in
// its place, so every folder up to "/" must be root's as the file is. A
// folder where others may create entries but the sticky bit keeps them from
// renaming or removing root's (/tmp) is fine.
std::string UntrustedFolder(const std::string& path, unsigned trusted_owner) {
  const std::size_t slash = path.rfind('/');
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  char* resolved = ::realpath(parent.c_str(), nullptr);
  if (resolved == nullptr) return "its folder " + parent + " cannot be resolved (" + std::strerror(errno) + ")";
  std::string folder = resolved;
  std::free(resolved);
  while (true) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return "folder " + folder + " cannot be examined";
    const bool sticky = (info.st_mode & S_ISVTX) != 0;
    std::string why = UntrustedOwnerOrMode(info, trusted_owner);
    if (!why.empty() && !(sticky && why == "writable by others")) return "folder " + folder + " is " + why;
    if (folder == "/") return "";
    const std::size_t up = folder.rfind('/');
    folder = up == 0 ? "/" : folder.substr(0, up);
  }
}

}  // namespace

namespace internal {

Policies ReadPolicyFile(const std::string& path, unsigned trusted_owner) {
  // O_NOFOLLOW: a link is refused rather than followed to a file someone
  // else controls; O_NONBLOCK: a FIFO never blocks the start.
  base::ScopedFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return Policies{};
    if (errno == ELOOP) return NoPolicy(path, "it is a symbolic link");
    return NoPolicy(path, std::string("cannot be opened (") + std::strerror(errno) + ")");
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return NoPolicy(path, "cannot be examined");
  if (!S_ISREG(info.st_mode)) return NoPolicy(path, "not a regular file");
  if (std::string why = UntrustedOwnerOrMode(info, trusted_owner); !why.empty()) return NoPolicy(path, why);
  if (std::string why = UntrustedFolder(path, trusted_owner); !why.empty()) return NoPolicy(path, why);
  if (info.st_size > kMaxFileBytes) return NoPolicy(path, "larger than 64 KiB");

  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return NoPolicy(path, std::string("cannot be read (") + std::strerror(errno) + ")");
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);

  const nlohmann::json document = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return NoPolicy(path, "not valid JSON");
  if (!document.is_object()) return NoPolicy(path, "not a JSON object");
  // The file holds one scope: the machine's (only root may write it).
  return ReadPolicies([&](Scope scope, std::string_view name) -> std::optional<RawValue> {
    if (scope != Scope::kMachine) return std::nullopt;
    const auto found = document.find(std::string(name));
    if (found == document.end()) return std::nullopt;
    return FromJson(*found);
  });
}

}  // namespace internal

Policies LoadPolicies() {
#if QX_POLICY_FILE_USER_OWNED
  const unsigned trusted_owner = ::geteuid();
#else
  const unsigned trusted_owner = 0;
#endif
  return internal::ReadPolicyFile(QX_POLICY_FILE, trusted_owner);
}

std::uint64_t DelaySeed() {
  std::string machine;
  std::ifstream machine_id("/etc/machine-id");
  std::getline(machine_id, machine);
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  std::random_device device;
  return MixSeed({HashText(machine), HashText(host), static_cast<std::uint64_t>(::getpid()),
                  static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()),
                  static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()),
                  (static_cast<std::uint64_t>(device()) << 32) | device()});
}

}  // namespace policy
