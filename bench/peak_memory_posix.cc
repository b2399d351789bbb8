#include <sys/resource.h>

#include "bench/peak_memory.h"

namespace bench {

long PeakResidentKib() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;  // already in KiB on Linux
}

}  // namespace bench
