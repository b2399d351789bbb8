#include <windows.h>

#include "base/std_stream.h"

namespace base {

// WriteFile on the handle, not the C runtime's stream: that stream's lock,
// held across a write into a full pipe, would stop the runtime's flush at
// exit.
void WriteRaw(StdStream stream, std::string_view bytes) {
  HANDLE handle = GetStdHandle(stream == StdStream::kOut ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

}  // namespace base
