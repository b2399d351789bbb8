// The process's peak resident memory, for the benchmarks to print.
#pragma once

namespace bench {

// Peak resident set (POSIX) or peak working set (Windows) so far, in KiB.
long PeakResidentKib();

}  // namespace bench
