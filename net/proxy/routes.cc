/*
 * Gathers the environment, the policy and the user's settings, and has PlanRoutes turn them into
 * routes. Scripts are reached through a callback tied to the request's context, and one
 * ScriptAnswers shared by the whole process remembers their results.
 */
#include "net/proxy/routes.h"

#include <mutex>
#include <set>
#include <string>

#include "net/proxy/policy.h"
#include "net/proxy/script_answers.h"
#include "net/proxy/system_settings.h"
#include "runlog/run_log.h"

namespace net {
namespace {

// The run's script answers; null where the platform evaluates no script.
ScriptAnswers* RunScriptAnswers() {
  // Created on first use and not deleted, so no destructor runs for it at exit.
  static ScriptAnswers* const answers = [] {
    PacEvaluator evaluate = PlatformPacEvaluator();
    return evaluate ? new ScriptAnswers(std::move(evaluate), kScriptTimeout) : nullptr;
  }();
  return answers;
}

}  // namespace

std::optional<RoutePlan> PlanPlatformRoutes(const base::ContextPtr& ctx, std::string_view url) {
  if (ctx->Done()) return std::nullopt;
  // PlanRoutes cannot be stopped midway, so the callback notes the cancellation here and the
  // finished plan is dropped.
  bool canceled = false;
  RouteInputs inputs;
  inputs.env = ProcessEnvironment();
  inputs.policy = CurrentProxyPolicy();
  inputs.settings = UserProxySettings();
  if (ScriptAnswers* scripts = RunScriptAnswers()) {
    inputs.pac = [&, scripts](const PacSource& source, std::string_view for_url) {
      // Detection and a script may both be asked for one URL; after a cancelled first, the second
      // is not started.
      if (canceled) return PacAnswer{"", base::NewError("canceled")};
      std::optional<PacAnswer> answer = scripts->Evaluate(ctx, source, for_url);
      if (!answer) {
        canceled = true;
        return PacAnswer{"", base::NewError("canceled")};
      }
      return *answer;
    };
  }
  RoutePlan plan = PlanRoutes(url, inputs);
  if (canceled || ctx->Done()) return std::nullopt;
  return plan;
}

void LogRouteOnce(std::string_view purpose, std::string_view text) {
  if (purpose.empty()) return;
  static std::mutex mu;
  static std::set<std::string, std::less<>> logged;
  {
    std::lock_guard<std::mutex> lock(mu);
    // Only the insertion is under the lock; a later text for the same purpose is dropped even if
    // it differs.
    if (!logged.insert(std::string(purpose)).second) return;
  }
  runlog::Write(text);
}

}  // namespace net
