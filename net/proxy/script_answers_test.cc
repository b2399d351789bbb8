// The run's script answers over a fake evaluator, the platform's seam: what
// is cached, what is not asked again, and how long a request waits.
#include "net/proxy/script_answers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/context.h"

namespace net {
namespace {

using std::chrono::milliseconds;

// Long enough that only an answer or a cancellation ends the wait in the tests that use it.
constexpr milliseconds kNoTimeout = std::chrono::hours(1);

const PacSource kScript{false, "http://wpad.corp/proxy.pac"};
const PacSource kDetection{true, ""};

// Counts its evaluations by source and URL; answers "PROXY <url>" or, for a
// failing source, an error. Shared with the evaluations it starts.
class FakeEvaluator {
 public:
  explicit FakeEvaluator(bool fails = false) : state_(std::make_shared<State>()) { state_->fails = fails; }

  PacEvaluator Evaluator() const {
    return [state = state_](const PacSource& source, std::string_view url) {
      // Evaluations run on threads of their own while the test's thread reads the counts, so both
      // sides take this lock.
      std::lock_guard<std::mutex> lock(state->mu);
      ++state->calls[Key(source, url)];
      if (state->fails) return PacAnswer{"", base::NewError("script error")};
      return PacAnswer{"PROXY " + std::string(url), nullptr};
    };
  }

  int Calls(const PacSource& source, std::string_view url) const {
    std::lock_guard<std::mutex> lock(state_->mu);
    auto found = state_->calls.find(Key(source, url));
    return found == state_->calls.end() ? 0 : found->second;
  }

 private:
  struct State {
    std::mutex mu;
    std::map<std::string, int> calls;
    bool fails = false;
  };
  static std::string Key(const PacSource& source, std::string_view url) {
    // The source is part of the key, so a detection and a script asked for the same URL are
    // counted apart.
    return (source.auto_detect ? "detect " : source.script_url + " ") + std::string(url);
  }
  std::shared_ptr<State> state_;
};

// An evaluator that does not answer until Release(), the way a script that
// hangs does; `on_start` runs first on the evaluation's thread.
class HangingEvaluator {
 public:
  explicit HangingEvaluator(std::function<void()> on_start = [] {})
      : release_(std::make_shared<std::promise<void>>()), on_start_(std::move(on_start)) {}
  // Lets an evaluation thread that was left behind finish; without this it would go on waiting for
  // a release that cannot come.
  ~HangingEvaluator() { Release(); }

  PacEvaluator Evaluator() {
    // A promise hands out its future once, so Evaluator() may be called once per object. The
    // shared future lets each later evaluation wait for the same release.
    std::shared_future<void> released = release_->get_future().share();
    auto calls = calls_;
    // Captures copies and not this, since a detached evaluation may still be running when the
    // test's object is gone.
    return [released, calls, on_start = on_start_](const PacSource&, std::string_view) {
      // Counted before the wait, so that an evaluation that hangs is counted too.
      ++*calls;
      on_start();
      released.wait();
      return PacAnswer{"DIRECT", nullptr};
    };
  }
  void Release() {
    // Setting a promise twice throws, and the destructor calls Release() again after a test has
    // done so.
    if (!released_) release_->set_value();
    released_ = true;
  }
  int calls() const { return *calls_; }

 private:
  std::shared_ptr<std::promise<void>> release_;
  std::function<void()> on_start_;
  std::shared_ptr<std::atomic<int>> calls_ = std::make_shared<std::atomic<int>>(0);
  bool released_ = false;
};

TEST(ScriptAnswersTest, KeepsEachAnswerForItsSourceAndUrl) {
  FakeEvaluator fake;
  ScriptAnswers answers(fake.Evaluator(), kNoTimeout);
  auto ctx = base::Context::Background();
  // Two paths on one host, which would share an answer if the cache went by host alone.
  const std::string a = "https://a.example/x", b = "https://a.example/y";
  struct Ask {
    const PacSource& source;
    std::string url;
  } asks[] = {{kScript, a}, {kScript, a}, {kScript, b}, {kDetection, a}, {kScript, b}, {kDetection, a}};
  // Six asks over three different pairs of source and URL: three reach the evaluator, the other
  // three are answered from the cache.
  for (const Ask& ask : asks) {
    std::optional<PacAnswer> answer = answers.Evaluate(ctx, ask.source, ask.url);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->err, nullptr);
    EXPECT_EQ(answer->list, "PROXY " + ask.url);
  }
  // A script may answer by path as well as by host: each URL is asked once.
  EXPECT_EQ(fake.Calls(kScript, a), 1);
  EXPECT_EQ(fake.Calls(kScript, b), 1);
  EXPECT_EQ(fake.Calls(kDetection, a), 1);
}

TEST(ScriptAnswersTest, AFailedSourceIsNotAskedAgain) {
  FakeEvaluator fake(/*fails=*/true);
  ScriptAnswers answers(fake.Evaluator(), kNoTimeout);
  auto ctx = base::Context::Background();
  for (const char* url : {"https://a.example/", "https://b.example/"}) {
    std::optional<PacAnswer> answer = answers.Evaluate(ctx, kScript, url);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(base::ErrorText(answer->err), "script error") << url;
  }
  // The first failure is stored under the source alone, so the second URL gets the stored error
  // and its own count stays at 0.
  EXPECT_EQ(fake.Calls(kScript, "https://a.example/"), 1);
  EXPECT_EQ(fake.Calls(kScript, "https://b.example/"), 0);
}

TEST(ScriptAnswersTest, AScriptThatRunsOutOfTimeFailsAndIsNotAskedAgain) {
  HangingEvaluator hanging;
  // 50 is not a multiple of 1000, so the error gives the bound in milliseconds.
  ScriptAnswers answers(hanging.Evaluator(), milliseconds(50));
  auto ctx = base::Context::Background();
  for (const char* url : {"https://a.example/", "https://b.example/"}) {
    std::optional<PacAnswer> answer = answers.Evaluate(ctx, kScript, url);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(base::ErrorText(answer->err), "no answer within 50 ms") << url;
  }
  // The second URL is answered with the stored timeout error, without another 50 ms wait or
  // another thread.
  EXPECT_EQ(hanging.calls(), 1);
}

TEST(ScriptAnswersTest, CancellingEndsTheWaitAndRecordsNoFailure) {
  auto ctx = base::Context::WithCancel();
  // Cancelling from the evaluation's own thread makes sure the evaluation has begun by then, with
  // no sleep to tune.
  HangingEvaluator hanging([ctx] { ctx->Cancel(); });
  ScriptAnswers answers(hanging.Evaluator(), kNoTimeout);
  EXPECT_FALSE(answers.Evaluate(ctx, kScript, "https://a.example/").has_value());
  // The source did not fail: a later request asks it again.
  hanging.Release();
  // Needs a context of its own, as the first one stays cancelled. The evaluator is released by now
  // and answers without hanging.
  std::optional<PacAnswer> answer = answers.Evaluate(base::Context::Background(), kScript, "https://a.example/");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->err, nullptr);
  EXPECT_EQ(answer->list, "DIRECT");
  // A second call shows that the cancelled evaluation left neither an error nor an answer behind.
  EXPECT_EQ(hanging.calls(), 2);
}

TEST(ScriptAnswersTest, NamesAWholeSecondTimeoutInSeconds) {
  HangingEvaluator hanging;
  // Nothing releases the evaluator, so this test waits out the full second; 1000 divides evenly
  // and is worded as "1 s".
  ScriptAnswers answers(hanging.Evaluator(), milliseconds(1000));
  std::optional<PacAnswer> answer = answers.Evaluate(base::Context::Background(), kScript, "https://a.example/");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(base::ErrorText(answer->err), "no answer within 1 s");
}

}  // namespace
}  // namespace net
