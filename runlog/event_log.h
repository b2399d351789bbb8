// The Windows Application event log, where central collection (event
// forwarding, monitoring agents) gathers each desktop's run outcome and where
// it outlives a non-persistent desktop's logoff.
#pragma once

#include <cstdint>
#include <string_view>

namespace runlog {

// The one event source every event of the updater is written under. No
// registration is needed to write; a registered source gets its texts shown
// without the viewer's "description not found" preamble.
inline constexpr const char* kEventSource = "Quarix VDI Plugin Updater";

enum class EventType { kInformation, kWarning, kError };

// Writes one event with `event_id`, `type` and `text` (EventText: escaped
// and cut as a log entry is, and no "%" left for the viewer to expand) to the
// Application log. Failures are
// dropped and the wait for the event service is bounded (a second): the run
// never depends on the event log. Does nothing on POSIX.
void WriteEvent(std::uint32_t event_id, EventType type, std::string_view text);

}  // namespace runlog
