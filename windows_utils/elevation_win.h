// Whether this process runs with an administrator's full rights: a token
// that User Account Control reports as elevated, or the local system
// account. What such a run trusts must be out of reach of the same user's
// processes without those rights.
#pragma once

namespace windows_utils {

// False when the token cannot be read: such a run is treated as the
// user's own.
bool IsElevated();

}  // namespace windows_utils
