// Whether this process runs with an administrator's full rights.
#pragma once

namespace windows_utils {

// True when the process token is elevated (TokenElevation): an
// administrator's full token, or User Account Control off. A standard
// user's token, and an administrator's filtered one, are not. False when the
// token cannot be read.
bool IsElevated();

}  // namespace windows_utils
