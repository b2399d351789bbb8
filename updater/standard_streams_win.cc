#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <initializer_list>

#include "updater/standard_streams.h"

namespace updater {

void PrepareStandardStreams() {
  for (std::FILE* stream : {stdout, stderr}) {
    // A GUI process may have no such stream; then there is nothing to set.
    int fd = _fileno(stream);
    if (fd >= 0) _setmode(fd, _O_BINARY);
  }
}

}  // namespace updater
