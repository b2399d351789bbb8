/*
 * Asks about the open descriptor, not a path, so the answer holds for the very file the caller has
 * open; the first check that fails gives the reason.
 */
#include "base/own_file_posix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace base {

std::string WhyNotOwnFile(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return "cannot be examined: " + std::generic_category().message(errno);
  if (!S_ISREG(info.st_mode)) return "is not a regular file";
  if (info.st_uid != ::geteuid()) return "is not owned by the user";
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "is writable by group or others";
  if (info.st_nlink != 1) return "has other names (hard links)";
  return "";
}

}  // namespace base
