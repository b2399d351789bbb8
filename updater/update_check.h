// The update check: own version, manifest request, choice of the entry, and
// the decision whether to fetch and install it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "channels/channels.h"
#include "channels/manifest.h"
#include "channels/update_source.h"
#include "updater/build_version.h"
#include "updater/install_history.h"
#include "updater/run_outcome.h"

namespace updater {

// Receives the chosen entry and the verbose switch when an update is due.
using InstallerHandOver = std::function<void(const channels::DesktopInstallerApp&, bool verbose)>;

// Asks the manifest service of `channel` for the builds it offers.
using ManifestRequest = std::function<channels::ManifestResult(const channels::EnvConfigItem& channel)>;
// The program's own request: over the network, with a context that is never
// cancelled.
ManifestRequest NetworkManifestRequest();
// The request when the UpdateSource policy is in force: the offer read
// from `source` (channels::ReadUpdateSource), never the channel's service.
ManifestRequest UpdateSourceRequest(channels::UpdateSource source);

// What administrators' policies decide for the update check.
struct CheckPolicy {
  // False: no request at all; the check ends after the own version is read.
  bool updates_enabled = true;
  // What a verbose run shows when updating is off.
  std::string updates_off_message = "Updates are turned off by your administrator.";
  // Set when updating is off because a restriction cannot be used, not on
  // purpose: the policy, the value read and why (a Warning of its own).
  std::string unusable_restriction;
  // Only an offered version equal to it or beginning with it and "." is
  // taken; empty: any.
  std::string version_prefix;
  // True: a newer offer is reported (log, outcome, event), never downloaded
  // or installed.
  bool report_only = false;
  // The user's earlier installer starts: told the installed version, and
  // asked before an update is handed over; none: no record is kept.
  InstallHistory* history = nullptr;
  // Whether the run is elevated (installer_utils::ElevatedRun): a
  // per-machine package that an unelevated run did not start is not
  // downloaded again by another.
  bool elevated = false;
};

// What the check found: the entry to hand over, or else how the run ends.
struct CheckResult {
  std::optional<channels::DesktopInstallerApp> update;
  RunEnd end;
};

// The check's first step: reads the own version from `program_path` (the
// "On build:" line), sets the version reported to the manifest service, and
// tells the run's outcome and `history` (may be null) what is installed.
ResolvedVersions ReadOwnVersion(const std::string& program_path, InstallHistory* history);

// The rest of the check, after the own version: asks for the offer (unless
// updating is off) and decides. Writes the decision's log lines and notes
// the offered version for the outcome; records no outcome and shows no box.
CheckResult CheckForUpdate(const ResolvedVersions& versions, const ManifestRequest& request_manifest,
                           const CheckPolicy& policy);

// The whole check: ReadOwnVersion, CheckForUpdate, then the hand-over of the
// update, or else the run's end concluded (ConcludeRun: the outcome, and the
// box with `verbose`); a hand-over leaves the outcome to the installer task.
void getUpdates(bool verbose, const std::string& program_path, const InstallerHandOver& hand_over,
                const CheckPolicy& policy = {});
void getUpdates(bool verbose, const std::string& program_path, const InstallerHandOver& hand_over,
                const ManifestRequest& request_manifest, const CheckPolicy& policy = {});

// True when an entry offering `offered` should replace `current`: always
// when `current` is empty, else when "v"+current is less than "v"+offered.
bool IsUpdateDue(const std::string& current, const std::string& offered);

}  // namespace updater
