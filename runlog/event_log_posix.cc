#include "runlog/event_log.h"

namespace runlog {

// Linux desktops have no Application log; the run's log holds the outcome.
void WriteEvent(std::uint32_t, EventType, std::string_view) {}

}  // namespace runlog
