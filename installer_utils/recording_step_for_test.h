// A RunStep for tests that writes down every call, in order, as one line of
// text each, so a test can compare the whole sequence against a table.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "checklist/run_step.h"

namespace installer_utils {

class RecordingStep final : public checklist::RunStep {
 public:
  // "msg <key>" or "msg <key> {name=value,...}" (text values in quotes).
  void SetLocalizedMessage(const std::string& key, const checklist::OptionalParams& params) override {
    std::string line = "msg " + key;
    if (params) {
      line += " {";
      bool first = true;
      for (const auto& [name, value] : *params) {
        if (!first) line += ",";
        first = false;
        line += name + "=";
        if (const auto* number = std::get_if<std::int64_t>(&value)) {
          line += std::to_string(*number);
        } else {
          line += "\"" + std::get<std::string>(value) + "\"";
        }
      }
      line += "}";
    }
    Add(line);
  }
  // "percent <n>" with n read signed.
  void SetProgressPercentage(std::int8_t percent) override { Add("percent " + std::to_string(int{percent})); }
  // "state <value>"
  void SetState(const checklist::StepState& state) override { Add("state " + state); }

  std::vector<std::string> Calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }

  // Waits until `count` calls starting with `prefix` have been made; false
  // when `timeout` passed first.
  bool WaitForCalls(const std::string& prefix, int count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
      int seen = 0;
      for (const std::string& call : calls_) seen += call.starts_with(prefix) ? 1 : 0;
      return seen >= count;
    });
  }

 private:
  void Add(std::string line) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      calls_.push_back(std::move(line));
    }
    cv_.notify_all();
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> calls_;
};

// The calls without the progress reports, whose number depends on how the
// network happened to cut the body into reads.
inline std::vector<std::string> WithoutProgress(const std::vector<std::string>& calls) {
  std::vector<std::string> kept;
  for (const std::string& call : calls) {
    if (call.starts_with("percent ") || call.starts_with("msg desktopWindowsInstaller.status.downloadProgress")) {
      continue;
    }
    kept.push_back(call);
  }
  return kept;
}

// Expected calls in the form RecordingStep records them.
using Calls = std::vector<std::string>;
inline const std::string kInProgress = "state InProgress";
inline const std::string kPaused = "state Paused";
inline const std::string kSuccess = "state Success";
inline const std::string kError = "state Error";

inline std::string FailedHttp(int code) {
  return "msg desktopWindowsInstaller.status.downloadFailedHttp {statusCode=" + std::to_string(code) + "}";
}
inline std::string Failed(const std::string& error) {
  return "msg desktopWindowsInstaller.status.downloadFailed {error=\"" + error + "\"}";
}
inline std::string Interrupted(int seconds) {
  return "msg desktopWindowsInstaller.status.downloadInterrupted {seconds=" + std::to_string(seconds) + "}";
}

}  // namespace installer_utils
