// For tests of what happens when the system is out of threads: the refusal is
// real, made by the kernel. Meant for a child process that the test forks,
// since it cannot be undone.
#pragma once

namespace testing_support {

// From here on the kernel refuses to create threads in this process
// (clone and clone3 fail with EAGAIN, as when it is out of them). False
// when the filter could not be installed (or on another architecture than
// x86-64).
bool RefuseNewThreads();

}  // namespace testing_support
