// The auto-config scripts' answers for one run, around the platform's own
// evaluator (system_settings.h): each evaluation runs on a thread of its
// own, so that the request waits for it at most the timeout and never past
// its context's cancellation; a source that failed or ran out of time is not
// asked again in this run; an answer is kept for its source and URL.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "net/proxy/route_plan.h"

namespace net {

// How long a request waits for a detection or a script.
constexpr std::chrono::seconds kScriptTimeout{5};

class ScriptAnswers {
 public:
  // `evaluate` blocks for as long as the platform takes; it may be left
  // running on its thread after its time is up, and must own what it uses.
  ScriptAnswers(PacEvaluator evaluate, std::chrono::milliseconds timeout);
  ScriptAnswers(const ScriptAnswers&) = delete;
  ScriptAnswers& operator=(const ScriptAnswers&) = delete;

  // The answer of `source` for `url`; nothing when `ctx` was cancelled first.
  std::optional<PacAnswer> Evaluate(const base::ContextPtr& ctx, const PacSource& source, std::string_view url);

 private:
  std::optional<PacAnswer> EvaluateBounded(const base::ContextPtr& ctx, const PacSource& source,
                                           std::string_view url);

  const PacEvaluator evaluate_;
  const std::chrono::milliseconds timeout_;
  std::mutex mu_;
  std::map<std::string, base::Error> failed_;   // by source
  std::map<std::string, PacAnswer> answers_;    // by source and URL
};

}  // namespace net
