/*
 * Tells whether this process runs elevated by opening its own token for query and reading
 * TokenElevation; if either call fails, the answer is false.
 */
#include "windows_utils/elevation_win.h"

#include <windows.h>

#include "windows_utils/scoped_handle_win.h"

namespace windows_utils {

bool IsElevated() {
  ScopedHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.receive())) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (!GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof(elevation), &size)) return false;
  return elevation.TokenIsElevated != 0;
}

}  // namespace windows_utils
