#include <windows.h>

#include <string>

#include "base/utf.h"
#include "runlog/event_log.h"
#include "runlog/run_log.h"

namespace runlog {
namespace {

WORD WindowsEventType(EventType type) {
  switch (type) {
    case EventType::kError:
      return EVENTLOG_ERROR_TYPE;
    case EventType::kWarning:
      return EVENTLOG_WARNING_TYPE;
    case EventType::kInformation:
      break;
  }
  return EVENTLOG_INFORMATION_TYPE;
}

// The event source handle, deregistered on every path.
class EventSource {
 public:
  EventSource() : handle_(RegisterEventSourceW(nullptr, base::Widen(kEventSource).c_str())) {}
  ~EventSource() {
    if (handle_) DeregisterEventSource(handle_);
  }
  EventSource(const EventSource&) = delete;
  EventSource& operator=(const EventSource&) = delete;

  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace

void WriteEvent(std::uint32_t event_id, EventType type, std::string_view text) {
  EventSource source;
  if (!source.get()) return;
  const std::wstring wide = base::Widen(CapText(EscapeControls(text), kMaxEntryBytes));
  const wchar_t* strings[] = {wide.c_str()};
  // The plain id, without severity bits: a source registered with a message
  // file of "%1" texts (as the README shows) then finds its text.
  ReportEventW(source.get(), WindowsEventType(type), /*wCategory=*/0, event_id, /*lpUserSid=*/nullptr,
               /*wNumStrings=*/1, /*dwDataSize=*/0, strings, /*lpRawData=*/nullptr);
}

}  // namespace runlog
