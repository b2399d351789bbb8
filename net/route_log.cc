/*
 * Writes a route text to the run log once per purpose in the life of the process, and nothing for
 * an empty purpose.
 */
#include <mutex>
#include <set>
#include <string>

#include "net/system_proxy.h"
#include "runlog/run_log.h"

namespace net {

void LogRouteOnce(std::string_view purpose, std::string_view text) {
  if (purpose.empty()) return;
  static std::mutex mu;
  static std::set<std::string, std::less<>> logged;
  {
    std::lock_guard<std::mutex> lock(mu);
    // A purpose already seen is skipped even when its text differs.
    if (!logged.insert(std::string(purpose)).second) return;
  }
  runlog::Write(text);
}

}  // namespace net
