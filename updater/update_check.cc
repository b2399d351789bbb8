#include "updater/update_check.h"

#include "base/context.h"
#include "channels/channels.h"
#include "config/config.h"
#include "policy/policy.h"
#include "runlog/run_log.h"
#include "updater/build_version.h"
#include "updater/output.h"
#include "updater/run_outcome.h"
#include "updater/semver.h"

namespace updater {

bool IsUpdateDue(const std::string& current, const std::string& offered) {
  if (current.empty()) return true;
  return CompareSemver("v" + current, "v" + offered) < 0;
}

void getUpdates(bool verbose, const std::string& program_path, const InstallerHandOver& hand_over,
                const CheckPolicy& check_policy) {
  getUpdates(
      verbose, program_path, hand_over,
      [](const channels::EnvConfigItem& channel) {
        return channel.GetDesktopInstallers(base::Context::Background());
      },
      check_policy);
}

void getUpdates(bool verbose, const std::string& program_path, const InstallerHandOver& hand_over,
                const ManifestRequest& request_manifest, const CheckPolicy& check_policy) {
  const channels::EnvConfigItem& channel = *channels::EnvConfigs().at("prod");

  std::string build_version = getBuildVersion(program_path);
  ResolvedVersions versions = resolveVersions(build_version, config::InstallerVersion);
  config::InstallerVersion = versions.installer_version;
  if (check_policy.history) check_policy.history->CheckEarlierStart(versions.current);

  if (!check_policy.updates_enabled) {
    RecordOutcome(TurnedOffByPolicyOutcome());
    if (verbose) ShowMessageBox(check_policy.updates_off_message, "No updates");
    return;
  }
  if (check_policy.before_request) check_policy.before_request();

  channels::ManifestResult manifest = request_manifest(channel);
  if (manifest.err) {
    RecordOutcome(CheckFailedOutcome(manifest.err));
    if (verbose) ShowMessageBox("Error fetching updater: " + manifest.err->Message(), "Error");
    return;
  }

  const channels::DesktopInstallerApp* chosen = nullptr;
  for (const auto& app : manifest.response->Apps) {
    if (!app.MsiDownloadUrl.empty()) {
      chosen = &app;
      break;
    }
  }
  if (!chosen) {
    RecordOutcome(NoMsiOfferedOutcome());
    if (verbose) ShowMessageBox("No updates available on server.", "Error");
    return;
  }
  PrintLine("App: " + channels::FormatApp(*chosen));

  if (!IsUpdateDue(versions.current, chosen->AppVersion)) {
    RecordOutcome(UpToDateOutcome(chosen->AppVersion, versions.current));
    if (verbose) {
      ShowMessageBox("You are on version " + versions.current + ", " + chosen->AppVersion + " is newest!",
                     "No updates");
    }
    return;
  }
  // Only a version that would be installed is held against the prefix: an
  // older or equal offer keeps its own message above.
  if (!policy::VersionAllowed(check_policy.version_prefix, chosen->AppVersion)) {
    runlog::Write("version " + chosen->AppVersion + " not taken: policy TargetVersionPrefix allows only " +
                  check_policy.version_prefix + ".*");
    RecordOutcome(RefusedByPrefixOutcome(chosen->AppVersion, check_policy.version_prefix));
    if (verbose) {
      ShowMessageBox("Version " + chosen->AppVersion + " is available, but your administrator allows only " +
                         check_policy.version_prefix + ".*",
                     "No updates");
    }
    return;
  }
  if (check_policy.history) {
    if (std::optional<InstallHistory::BackOff> back_off = check_policy.history->BackOffFor(chosen->AppVersion)) {
      // No window, no download: the same package would fail the same way.
      runlog::Write("installer not started: " + std::to_string(back_off->starts) + " starts of " +
                    chosen->AppVersion + " did not take effect; the next start after " + back_off->next_start);
      RecordOutcome(BackedOffOutcome(chosen->AppVersion, back_off->starts, back_off->next_start));
      return;
    }
  }
  hand_over(*chosen, verbose);
}

}  // namespace updater
