// A thread that cannot be created (the system is out of threads or memory)
// is the request's error, never an abort. The refusal is real: a child
// process installs a seccomp filter that makes the kernel refuse to create
// threads (EAGAIN, as when it is out of them), then goes on with the request.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "net/http_client.h"
#include "net/request_worker.h"
#include "testing/test_service.h"
#include "testing/thread_refusal_posix.h"

namespace net {
namespace {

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
    if (!testing_support::RefuseNewThreads()) return false;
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
    if (!testing_support::RefuseNewThreads()) return false;
    char buffer[256];
    ReadResult read = sent.response->Read(buffer, sizeof buffer);
    std::fprintf(stderr, "read: %zu bytes, %s\n", read.bytes, base::ErrorText(read.err).c_str());
    return read.bytes == 0 && read.err != nullptr && !base::Is(read.err, base::Canceled());
  });
}

}  // namespace
}  // namespace net
