// The contract through which long-running work reports what it is doing,
// without knowing what shows the report.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

namespace checklist {

// A step state is plain text; values compare exactly, case included. Any
// other text is a valid state that a display ignores.
using StepState = std::string;

inline const StepState kStepStateNone = "";
inline const StepState kStepStateInProgress = "InProgress";
inline const StepState kStepStateSuccess = "Success";
inline const StepState kStepStatePaused = "Paused";
inline const StepState kStepStateError = "Error";
inline const StepState kStepStateSkipped = "Skipped";

// A placeholder value: a whole number or a text.
using ParamValue = std::variant<std::int64_t, std::string>;
using ParamMap = std::map<std::string, ParamValue>;
// A key without parameters is passed with an absent map.
using OptionalParams = std::optional<ParamMap>;

class RunStep {
 public:
  virtual ~RunStep() = default;
  virtual void SetLocalizedMessage(const std::string& key, const OptionalParams& params) = 0;
  // 0..100 is a share of the work done; anything whose unsigned 8-bit reading
  // is above 100 asks for the busy display.
  virtual void SetProgressPercentage(std::int8_t percent) = 0;
  virtual void SetState(const StepState& state) = 0;
};

}  // namespace checklist
