// File system paths as UTF-8 text, written the platform's way.
#pragma once

#include <string>

namespace base {

// `name` inside `folder`, joined with the platform's separator ("\" on
// Windows, "/" elsewhere): none is added when `folder` already ends in one
// (on Windows "/" counts as one too), and an empty folder gives the bare
// name.
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace base
