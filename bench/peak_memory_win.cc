/*
 * Asks Windows for the process's peak working set and returns it in whole KiB, or -1 on failure.
 */
#include <windows.h>
#include <psapi.h>

#include "bench/peak_memory.h"

namespace bench {

long PeakResidentKib() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return -1;
  return static_cast<long>(counters.PeakWorkingSetSize / 1024);
}

}  // namespace bench
