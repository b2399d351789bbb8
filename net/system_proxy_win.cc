// The user's Internet settings and their scripts, asked through WinHTTP.
// Settings are read once per run. A detection or script is evaluated on a
// thread of its own, so that the request waits for it at most
// kScriptTimeout and never past its context's cancellation; a source that
// failed or ran out of time is not asked again in this run.
#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "base/utf.h"
#include "net/proxy_policy.h"
#include "net/system_proxy.h"

namespace net {
namespace {

constexpr std::chrono::seconds kScriptTimeout{5};

// Frees a string WinHTTP allocated for the caller.
std::string TakeGlobalString(LPWSTR text) {
  if (text == nullptr) return "";
  std::string out = base::Narrow(text);
  GlobalFree(text);
  return out;
}

SystemProxySettings ReadUserSettings() {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config = {};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) return {};
  SystemProxySettings settings;
  settings.auto_detect = config.fAutoDetect != FALSE;
  settings.auto_config_url = TakeGlobalString(config.lpszAutoConfigUrl);
  settings.proxy = TakeGlobalString(config.lpszProxy);
  settings.bypass = TakeGlobalString(config.lpszProxyBypass);
  return settings;
}

const SystemProxySettings& UserSettings() {
  static const SystemProxySettings settings = ReadUserSettings();
  return settings;
}

// The session the scripts are fetched in; it lives as long as the process,
// since an evaluation that ran out of time may still be using it.
HINTERNET ScriptSession() {
  static const HINTERNET session = [] {
    HINTERNET handle = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                   WINHTTP_NO_PROXY_BYPASS, 0);
    if (handle != nullptr) {
      int bound = static_cast<int>(std::chrono::milliseconds(kScriptTimeout).count());
      WinHttpSetTimeouts(handle, bound, bound, bound, bound);
    }
    return handle;
  }();
  return session;
}

PacAnswer EvaluateNow(const PacSource& source, const std::wstring& url) {
  HINTERNET session = ScriptSession();
  if (session == nullptr) return {"", base::NewError("WinHTTP error " + std::to_string(GetLastError()))};
  std::wstring script_url = base::Widen(source.script_url);
  WINHTTP_AUTOPROXY_OPTIONS options = {};
  if (source.auto_detect) {
    options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  } else {
    options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = script_url.c_str();
  }
  WINHTTP_PROXY_INFO info = {};
  if (!WinHttpGetProxyForUrl(session, url.c_str(), &options, &info)) {
    return {"", base::NewError("WinHTTP error " + std::to_string(GetLastError()))};
  }
  std::string list = TakeGlobalString(info.lpszProxy);
  TakeGlobalString(info.lpszProxyBypass);
  if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || list.empty()) list = "DIRECT";
  return {list, nullptr};
}

// One evaluation, shared by the waiting request and the thread doing it.
struct Evaluation {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  PacAnswer answer;
};

// Nothing when `ctx` was cancelled first.
std::optional<PacAnswer> EvaluateBounded(const base::ContextPtr& ctx, const PacSource& source,
                                         std::string_view url) {
  auto evaluation = std::make_shared<Evaluation>();
  std::thread evaluator;
  try {
    evaluator = std::thread([evaluation, source, url = base::Widen(url)] {
      PacAnswer answer = EvaluateNow(source, url);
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
  evaluation->cv.wait_for(lock, kScriptTimeout, [&] { return evaluation->done || ctx->Done(); });
  const bool done = evaluation->done;
  PacAnswer answer = done ? evaluation->answer : PacAnswer{};
  lock.unlock();
  // A thread that has answered is only returning: join it, so that it is not
  // still ending when the process exits (see RequestWorker). One still
  // waiting for WinHTTP is left to finish alone.
  if (done) {
    evaluator.join();
  } else {
    evaluator.detach();
  }
  if (ctx->Done()) return std::nullopt;
  if (!done) return PacAnswer{"", base::NewError("no answer within " + std::to_string(kScriptTimeout.count()) + " s")};
  return answer;
}

// Answers and failures of this run, by source and URL.
class ScriptCache {
 public:
  static ScriptCache& Instance() {
    static ScriptCache cache;
    return cache;
  }

  std::optional<PacAnswer> Evaluate(const base::ContextPtr& ctx, const PacSource& source, std::string_view url) {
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

 private:
  std::mutex mu_;
  std::map<std::string, base::Error> failed_;
  std::map<std::string, PacAnswer> answers_;
};

}  // namespace

std::optional<RoutePlan> PlanPlatformRoutes(const base::ContextPtr& ctx, std::string_view url) {
  bool canceled = false;
  RouteInputs inputs;
  inputs.env = ProcessEnvironment();
  inputs.policy = CurrentProxyPolicy();
  inputs.settings = &UserSettings();
  inputs.pac = [&](const PacSource& source, std::string_view for_url) {
    if (canceled) return PacAnswer{"", base::NewError("canceled")};
    std::optional<PacAnswer> answer = ScriptCache::Instance().Evaluate(ctx, source, for_url);
    if (!answer) {
      canceled = true;
      return PacAnswer{"", base::NewError("canceled")};
    }
    return *answer;
  };
  RoutePlan plan = PlanRoutes(url, inputs);
  if (canceled || ctx->Done()) return std::nullopt;
  return plan;
}

}  // namespace net
