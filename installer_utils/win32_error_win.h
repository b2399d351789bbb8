// A Win32 error code as an error value: the system's own text for it.
#pragma once

#include <windows.h>

#include "base/error.h"

namespace installer_utils {

base::Error Win32Error(DWORD code);

}  // namespace installer_utils
