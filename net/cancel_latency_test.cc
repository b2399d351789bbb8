// How soon a cancelled request lets its caller go, against the local test
// service: for each way a server can keep a request waiting, the time from
// Cancel() to the return of Send() or Read(), and to the end of the
// response's destruction. Prints a table; the bound is loose, so that a busy
// machine does not fail it, yet far below any network timeout.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net/http_client.h"
#include "testing/test_service.h"

#ifndef _WIN32
#include <dlfcn.h>
#include <netdb.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A host name whose lookup takes this long; it then resolves to loopback.
constexpr const char kSlowHost[] = "slow-dns.invalid";
constexpr milliseconds kSlowLookup{6000};

}  // namespace

#ifndef _WIN32
// The lookup libcurl's resolver thread makes: late for kSlowHost, the
// system's own for every other name.
extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** res) {
  using Lookup = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  static const auto real = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
  if (node != nullptr && std::strcmp(node, kSlowHost) == 0) {
    std::this_thread::sleep_for(kSlowLookup);
    node = "127.0.0.1";
  }
  return real(node, service, hints, res);
}
#endif

namespace net {
namespace {

constexpr milliseconds kCancelAfter{300};
// About 100 ms is the aim; the bound leaves room for a loaded machine and
// Wine while staying far below the lookup and receive waits it guards.
constexpr milliseconds kBound{1000};

#ifdef _WIN32
constexpr const char kBackend[] = "WinHTTP";
#else
constexpr const char kBackend[] = "libcurl";
#endif

void ClearProxyEnv() {
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy"}) {
#ifdef _WIN32
    _putenv_s(name, "");
#else
    unsetenv(name);
#endif
  }
}

// Cancels `ctx` after `delay` from another thread and notes when.
class TimedCancel {
 public:
  TimedCancel(base::ContextPtr ctx, milliseconds delay)
      : thread_([this, ctx, delay] {
          std::this_thread::sleep_for(delay);
          at_ = Clock::now();
          ctx->Cancel();
        }) {}
  ~TimedCancel() { Join(); }
  // When Cancel() was called (waits for it).
  Clock::time_point At() {
    Join();
    return at_;
  }

 private:
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  Clock::time_point at_;
  std::thread thread_;
};

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Case {
  const char* name;
  std::string url;
  bool cancel_in_send;  // else the headers come and a Read() is cancelled
};

struct Figures {
  double send = -1, read = -1, destroy = -1;  // ms after Cancel(); -1: not this phase
};

Figures Measure(const Case& c) {
  Figures figures;
  auto ctx = base::Context::WithCancel();
  ClientOptions options;
  options.idle_timeout = milliseconds(30000);  // far beyond the bound: only the cancel may end a wait
  std::unique_ptr<Client> client = NewClient(options);
  if (c.cancel_in_send) {
    TimedCancel cancel(ctx, kCancelAfter);
    SendResult sent = client->Send(ctx, {"GET", c.url, {}, {}});
    auto returned = Clock::now();
    EXPECT_TRUE(base::Is(sent.err, base::Canceled())) << c.name << ": " << base::ErrorText(sent.err);
    figures.send = Millis(returned - cancel.At());
    return figures;
  }
  SendResult sent = client->Send(ctx, {"GET", c.url, {}, {}});
  EXPECT_EQ(sent.err, nullptr) << c.name << ": " << base::ErrorText(sent.err);
  if (sent.err) return figures;
  TimedCancel cancel(ctx, kCancelAfter);
  char buffer[4096];
  ReadResult read;
  do {
    read = sent.response->Read(buffer, sizeof buffer);
  } while (read.err == nullptr && read.bytes > 0);
  auto returned = Clock::now();
  EXPECT_TRUE(base::Is(read.err, base::Canceled())) << c.name << ": " << base::ErrorText(read.err);
  Clock::time_point cancelled = cancel.At();
  figures.read = Millis(returned - cancelled);
  sent.response.reset();
  figures.destroy = Millis(Clock::now() - cancelled);
  return figures;
}

std::string Cell(double ms) {
  if (ms < 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", ms);
  return text;
}

TEST(CancelLatencyTest, SendReadAndDestructionReturnSoonAfterCancel) {
  ClearProxyEnv();
  const std::string base = testing_support::ServiceUrl("QX_TEST_URL");
  ASSERT_FALSE(base.empty());
  std::vector<Case> cases = {
      {"no headers", base + "/x?delay=20000&size=10", true},
      {"headers then silence", base + "/x?size=100000&stall_after=0", false},
      {"1 byte per second", base + "/x?size=60&piece=1&chunk_delay=1000", false},
  };
#ifndef _WIN32
  // The service's port under a name that resolves late.
  std::string slow = base;
  std::size_t host = slow.find("://") + 3;
  slow.replace(host, slow.rfind(':') - host, kSlowHost);
  cases.push_back({"slow DNS", slow + "/x?size=10", true});
#endif
  std::printf("cancel latency, %s backend (ms after Cancel(); cancel %lld ms in)\n", kBackend,
              static_cast<long long>(kCancelAfter.count()));
  std::printf("  %-22s %10s %10s %10s\n", "case", "Send", "Read", "destroyed");
  for (const Case& c : cases) {
    Figures f = Measure(c);
    std::printf("  %-22s %10s %10s %10s\n", c.name, Cell(f.send).c_str(), Cell(f.read).c_str(),
                Cell(f.destroy).c_str());
    std::fflush(stdout);
    for (double ms : {f.send, f.read, f.destroy}) {
      EXPECT_LT(ms, static_cast<double>(kBound.count())) << c.name;
    }
  }
#ifdef _WIN32
  std::printf("  %-22s (not measured here: Wine resolves names outside the program)\n", "slow DNS");
#endif
}

}  // namespace
}  // namespace net
