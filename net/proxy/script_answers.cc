#include "net/proxy/script_answers.h"

#include <condition_variable>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

namespace net {
namespace {

// One evaluation, shared by the waiting request and the thread doing it.
struct Evaluation {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  PacAnswer answer;
};

// "5 s", or "50 ms" for a bound under a whole number of seconds.
std::string DurationText(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
  return std::to_string(duration.count()) + " ms";
}

}  // namespace

ScriptAnswers::ScriptAnswers(PacEvaluator evaluate, std::chrono::milliseconds timeout)
    : evaluate_(std::move(evaluate)), timeout_(timeout) {}

std::optional<PacAnswer> ScriptAnswers::Evaluate(const base::ContextPtr& ctx, const PacSource& source,
                                                 std::string_view url) {
  std::string source_key = source.auto_detect ? "detect" : "script " + source.script_url;
  // A script may answer by path as well as by host.
  std::string answer_key = source_key + " " + std::string(url);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (auto failed = failed_.find(source_key); failed != failed_.end()) return PacAnswer{"", failed->second};
    if (auto known = answers_.find(answer_key); known != answers_.end()) return known->second;
  }
  std::optional<PacAnswer> answer = EvaluateBounded(ctx, source, url);
  if (!answer) return std::nullopt;
  std::lock_guard<std::mutex> lock(mu_);
  if (answer->err) {
    failed_[source_key] = answer->err;
  } else {
    answers_[answer_key] = *answer;
  }
  return answer;
}

std::optional<PacAnswer> ScriptAnswers::EvaluateBounded(const base::ContextPtr& ctx, const PacSource& source,
                                                        std::string_view url) {
  auto evaluation = std::make_shared<Evaluation>();
  std::thread evaluator;
  try {
    evaluator = std::thread([evaluation, evaluate = evaluate_, source, url = std::string(url)] {
      PacAnswer answer = evaluate(source, url);
      std::lock_guard<std::mutex> lock(evaluation->mu);
      evaluation->answer = std::move(answer);
      evaluation->done = true;
      evaluation->cv.notify_all();
    });
  } catch (const std::system_error& e) {
    return PacAnswer{"", base::NewError(std::string("could not start a thread for the script: ") + e.what())};
  }
  base::Context::Registration wake = ctx->OnCancel([evaluation] {
    std::lock_guard<std::mutex> lock(evaluation->mu);
    evaluation->cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(evaluation->mu);
  evaluation->cv.wait_for(lock, timeout_, [&] { return evaluation->done || ctx->Done(); });
  const bool done = evaluation->done;
  PacAnswer answer = done ? evaluation->answer : PacAnswer{};
  lock.unlock();
  // A thread that has answered is only returning: join it, so that it is not
  // still ending when the process exits (see RequestWorker). One still
  // waiting for the platform is left to finish alone.
  if (done) {
    evaluator.join();
  } else {
    evaluator.detach();
  }
  if (ctx->Done()) return std::nullopt;
  if (!done) return PacAnswer{"", base::NewError("no answer within " + DurationText(timeout_))};
  return answer;
}

}  // namespace net
