// Semantic-version precedence over "v"-prefixed versions: vMAJOR,
// vMAJOR.MINOR or vMAJOR.MINOR.PATCH[-PRERELEASE][+BUILD]. Numbers are whole
// numbers of any length. An invalid version is less than every valid one,
// and invalid versions are equal to each other.
#pragma once

#include <string_view>

namespace updater {

bool IsValidSemver(std::string_view version);
// -1, 0 or +1.
int CompareSemver(std::string_view a, std::string_view b);

}  // namespace updater
