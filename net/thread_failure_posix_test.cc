// A thread that cannot be created (the system is out of threads or memory)
// is the request's error, never an abort. The refusal is real: a child
// process installs a seccomp filter that makes the kernel refuse to create
// threads (EAGAIN, as when it is out of them), then goes on with the request.
#include <gtest/gtest.h>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "net/http_client.h"
#include "net/request_worker.h"
#include "testing/test_service.h"

namespace net {
namespace {

// From here on this process cannot create threads.
bool RefuseNewThreads() {
#if defined(__x86_64__)
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EAGAIN),
  };
  struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
  return false;
#endif
}

// Runs `body` in a child process; its result is the child's exit status.
// An exception that escapes it aborts the child, as it would abort the
// thread of the program that made the request.
bool RunToExitStatus(const std::function<bool()>& body) noexcept { return body(); }

void ExpectInChild(const std::function<bool()>& body) {
  std::fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(RunToExitStatus(body) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_FALSE(WIFSIGNALED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ThreadFailureTest, WorkerThatCannotStartIsAnError) {
  ExpectInChild([] {
    if (!RefuseNewThreads()) return false;
    base::Error err;
    std::unique_ptr<RequestWorker> worker = RequestWorker::Start(err);
    std::fprintf(stderr, "worker: %s\n", base::ErrorText(err).c_str());
    return worker == nullptr && err != nullptr;
  });
}

TEST(ThreadFailureTest, BodyReaderThatCannotStartIsTheReadsError) {
  const std::string base = testing_support::ServiceUrl("QX_TEST_URL");
  ASSERT_FALSE(base.empty());
  ExpectInChild([&] {
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) unsetenv(name);
    SendResult sent = NewClient({})->Send(base::Context::Background(), {"GET", base + "/x?size=1000", {}, {}});
    if (sent.err) {
      std::fprintf(stderr, "send: %s\n", base::ErrorText(sent.err).c_str());
      return false;
    }
    if (!RefuseNewThreads()) return false;
    char buffer[256];
    ReadResult read = sent.response->Read(buffer, sizeof buffer);
    std::fprintf(stderr, "read: %zu bytes, %s\n", read.bytes, base::ErrorText(read.err).c_str());
    return read.bytes == 0 && read.err != nullptr && !base::Is(read.err, base::Canceled());
  });
}

}  // namespace
}  // namespace net
