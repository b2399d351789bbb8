// The update check: own version, manifest request, choice of the entry, and
// the decision whether to fetch and install it.
#pragma once

#include <functional>
#include <string>

#include "channels/manifest.h"

namespace updater {

// Receives the chosen entry and the verbose switch when an update is due.
using InstallerHandOver = std::function<void(const channels::DesktopInstallerApp&, bool verbose)>;

void getUpdates(bool verbose, const std::string& program_path, const InstallerHandOver& hand_over);

// True when an entry offering `offered` should replace `current`: always
// when `current` is empty, else when "v"+current is less than "v"+offered.
bool IsUpdateDue(const std::string& current, const std::string& offered);

}  // namespace updater
