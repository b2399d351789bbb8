// The user's Internet settings and their scripts, asked through WinHTTP.
// The bound on an evaluation and the run's answers are script_answers.h's.
#include "net/proxy/system_settings.h"

#include <windows.h>
#include <winhttp.h>

#include <chrono>
#include <string>
#include <string_view>

#include "base/utf.h"
#include "net/proxy/script_answers.h"

namespace net {
namespace {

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

PacAnswer EvaluateNow(const PacSource& source, std::string_view url_text) {
  std::wstring url = base::Widen(url_text);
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

}  // namespace

const SystemProxySettings* UserProxySettings() {
  static const SystemProxySettings settings = ReadUserSettings();
  return &settings;
}

PacEvaluator PlatformPacEvaluator() { return &EvaluateNow; }

}  // namespace net
