// The platform-independent half of the window: how setters map onto the bar
// operations. The bar operations and the "M" diagnostic line live
// in progress_window_win.cc / progress_window_posix.cc.
#include "progressloadingwindow/progress_window.h"

#include "i18n/i18n.h"
#include "runlog/run_log.h"

namespace progressloadingwindow {

void ProgressLoadingWindow::SetLocalizedMessage(const std::string& key,
                                                const checklist::OptionalParams& params) {
  const std::string locale = i18n::UILocale();
  const std::string text = i18n::Message(locale, key, params);
  PrintMessageLine(text);
  runlog::Write("M " + text);
  ShowText(text, i18n::IsRightToLeft(locale) ? TextDirection::kRightToLeft : TextDirection::kLeftToRight);
}

void ProgressLoadingWindow::SetProgressPercentage(std::int8_t percent) {
  // Negative values read as bytes above 127: all of them mean "busy".
  const unsigned value = static_cast<std::uint8_t>(percent);
  if (value > 100) {
    MarqueeOn();
    return;
  }
  MarqueeOff();
  SetPosition(value);
}

void ProgressLoadingWindow::SetState(const checklist::StepState& state) {
  // The order of the two operations in each row is what the bar sees; it
  // matters for "Error": the bar is filled before it turns red.
  if (state == checklist::kStepStateNone) {
    SetBarState(BarState::kNormal);
    MarqueeOn();
  } else if (state == checklist::kStepStateInProgress) {
    SetBarState(BarState::kNormal);
    MarqueeOff();
  } else if (state == checklist::kStepStateSuccess || state == checklist::kStepStateSkipped) {
    SetBarState(BarState::kNormal);
    SetPosition(100);
  } else if (state == checklist::kStepStateError) {
    SetPosition(100);
    SetBarState(BarState::kError);
  } else if (state == checklist::kStepStatePaused) {
    SetBarState(BarState::kPaused);
  }
  // Any other text is a state this display does not show.
}

}  // namespace progressloadingwindow
