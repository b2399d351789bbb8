#include <unistd.h>

#include <cerrno>

#include "base/std_stream.h"

namespace base {

void WriteRaw(StdStream stream, std::string_view bytes) {
  const int fd = stream == StdStream::kOut ? STDOUT_FILENO : STDERR_FILENO;
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // no such stream, or its reader is gone
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace base
