// The process's standard output and standard error, for its diagnostic lines.
//
// Lines go straight to the descriptor (POSIX) or handle (Windows), never
// through a C runtime stream. A write can block (a full pipe that nobody
// reads); it then holds no lock that another thread's write or flush, or the
// process's exit, waits for, so closing the window still ends the process.
// Write failures are ignored: a GUI-subsystem process often has no such
// streams, and the lines are diagnostics only.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

namespace base {

enum class StdStream { kOut, kErr };

// Writes `line`, its controls escaped (EscapeControls), and "\n" to
// `stream`, through the installed interceptor when there is one. Safe on
// any thread.
void WriteLine(StdStream stream, std::string_view line);

// Writes `bytes` to `stream` as they are, past any interceptor.
void WriteRaw(StdStream stream, std::string_view bytes);

// Sees every line that WriteLine is given (escaped) while it is installed, and writes
// it itself (with WriteRaw). For a display drawn in place on a terminal,
// which must move its drawing out of the way of a line. Runs on the writing
// thread.
using LineInterceptor = std::function<void(StdStream stream, std::string_view line)>;

// Installs an interceptor for its lifetime (one at a time). The destructor
// does not wait for a call that is running on another thread.
class ScopedLineInterceptor {
 public:
  explicit ScopedLineInterceptor(LineInterceptor interceptor);
  ~ScopedLineInterceptor();
  ScopedLineInterceptor(const ScopedLineInterceptor&) = delete;
  ScopedLineInterceptor& operator=(const ScopedLineInterceptor&) = delete;
};

}  // namespace base
