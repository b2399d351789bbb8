// Whether an open file is one the user alone put and keeps where it is: the
// check for every file the program reads back or appends to in its per-user
// folders (cached packages, the installer-start record, the log).
#pragma once

#include <string>

namespace base {

// Empty when `fd` is a regular file owned by the effective user, writable by
// nobody else, with no other name (a hard link elsewhere would let someone
// who chose that name reach the bytes); otherwise why not, as the end of a
// sentence about the file: "is not a regular file", "is not owned by the
// user", "is writable by group or others", "has other names (hard links)",
// or the error of fstat itself.
std::string WhyNotOwnFile(int fd);

}  // namespace base
