/*
 * Builds an error value from the system's message for a code, falling back to the bare number when
 * there is none.
 */
#include "installer_utils/win32_error_win.h"

#include "base/utf.h"

namespace installer_utils {

base::Error Win32Error(DWORD code) {
  wchar_t* text = nullptr;
  // The system allocates the buffer, hence the cast and LocalFree. No arguments are passed, so
  // inserts such as %1 must stay unexpanded.
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (length > 0 && text) message = base::Narrow(std::wstring_view(text, length));
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  if (message.empty()) message = "Win32 error " + std::to_string(code);
  return base::NewError(message);
}

}  // namespace installer_utils
