#include "windows_utils/elevation_win.h"

#include <windows.h>

#include "windows_utils/scoped_handle_win.h"

namespace windows_utils {
namespace {

bool IsLocalSystem(HANDLE token) {
  alignas(TOKEN_USER) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  if (!GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) return false;
  return IsWellKnownSid(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, WinLocalSystemSid) != 0;
}

}  // namespace

bool IsElevated() {
  ScopedHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.receive())) return false;
  // TokenIsElevated is set for an administrator's full token, whether UAC
  // split it (elevation type Full) or not (Default, UAC off), and for the
  // system account; a filtered token (Limited) and a standard user's are not.
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  if (GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size) &&
      elevation.TokenIsElevated != 0) {
    return true;
  }
  return IsLocalSystem(token.get());
}

}  // namespace windows_utils
