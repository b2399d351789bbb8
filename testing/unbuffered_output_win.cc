// Linked into every Windows test program. Under Wine the C runtime buffers
// standard output fully when it is a pipe, as it is under ctest: a program
// that crashes would lose everything it printed, and with it the name of the
// test that was running. Unbuffered, the last "[ RUN ]" line is always seen.
#include <cstdio>

namespace {

const bool kUnbuffered = [] {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  return true;
}();

}  // namespace
