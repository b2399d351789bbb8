#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "base/utf.h"
#include "runlog/event_log.h"
#include "runlog/run_log.h"
#include "windows_utils/scoped_handle_win.h"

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

// What the writing thread needs; it owns the copy and frees it.
struct PendingEvent {
  std::uint32_t event_id;
  EventType type;
  std::wstring text;
};

// The TOKEN_USER of the process: the account the run is for, so that an
// event of a multi-session host names whose run it tells of. Empty when the
// token cannot be read; the event is then written without a user.
std::vector<BYTE> ProcessUser() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  const windows_utils::ScopedHandle owned_token(token);
  DWORD bytes = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &bytes);
  std::vector<BYTE> user(bytes);
  if (bytes == 0 || !GetTokenInformation(token, TokenUser, user.data(), bytes, &bytes)) return {};
  return user;
}

void Report(const PendingEvent& event) {
  const windows_utils::ScopedEventSource source(RegisterEventSourceW(nullptr, base::Widen(kEventSource).c_str()));
  if (!source.valid()) return;
  const wchar_t* strings[] = {event.text.c_str()};
  const std::vector<BYTE> user = ProcessUser();
  PSID sid = user.empty() ? nullptr : reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
  // The plain id, without severity bits: a source registered with a message
  // file of "%1" texts (as the README shows) then finds its text.
  ReportEventW(source.get(), WindowsEventType(event.type), /*wCategory=*/0, event.event_id, sid,
               /*wNumStrings=*/1, /*dwDataSize=*/0, strings, /*lpRawData=*/nullptr);
}

DWORD WINAPI ReportThread(void* parameter) {
  std::unique_ptr<PendingEvent> event(static_cast<PendingEvent*>(parameter));
  Report(*event);
  return 0;
}

// The event service answers at once as a rule; one that hangs (a busy logon
// storm) must not hold the run's end for longer than this.
constexpr DWORD kMaxWaitMilliseconds = 1000;

}  // namespace

void WriteEvent(std::uint32_t event_id, EventType type, std::string_view text) {
  auto event = std::make_unique<PendingEvent>(
      PendingEvent{event_id, type, base::Widen(EventText(text))});
  const windows_utils::ScopedHandle thread(CreateThread(nullptr, 0, ReportThread, event.get(), 0, nullptr));
  if (!thread.valid()) return;  // no event rather than a wait without bound
  event.release();              // the thread's now
  WaitForSingleObject(thread.get(), kMaxWaitMilliseconds);
}

}  // namespace runlog
