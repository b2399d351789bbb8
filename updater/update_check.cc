/*
 * Decides whether a run goes on to install an offered version or ends, and with which outcome and
 * box text. The own version is read first, because that step sets the version a request reports
 * and supplies the one the offer is compared with. The check then passes a row of gates: updates
 * switched on, manifest obtained, MSI present, offer newer, prefix, report-only, install history.
 * The first gate that stops yields a RunEnd for ConcludeRun; passing them all yields an entry for
 * the caller's hand-over, which does the rest.
 */
#include "updater/update_check.h"

#include "base/context.h"
#include "channels/channels.h"
#include "config/config.h"
#include "policy/policy.h"
#include "runlog/run_log.h"
#include "updater/output.h"
#include "updater/semver.h"

namespace updater {
namespace {

// A check that ends the run with exit status 0; an empty caption shows no box.
CheckResult Ends(Outcome outcome, std::string box_caption = "", std::string box_text = "") {
  // RunEnd takes the text before the caption, the reverse of this function's parameters. Both are
  // strings, so a swap would still compile.
  return {std::nullopt, RunEnd{std::move(outcome), 0, std::move(box_text), std::move(box_caption)}};
}

// The first entry that offers an MSI; null when none does.
const channels::DesktopInstallerApp* FirstMsi(const channels::GetDesktopInstallerManifestResponse& manifest) {
  // Manifest order decides, not the version: with 26.44.0 listed ahead of 27.0.0, the former is
  // taken. The result points into `manifest` and is valid only as long as that is.
  for (const auto& app : manifest.Apps) {
    if (!app.MsiDownloadUrl.empty()) return &app;
  }
  return nullptr;
}

// Whether the chosen entry, newer than `installed`, is handed over.
CheckResult DecideNewer(const channels::DesktopInstallerApp& chosen, const std::string& installed,
                        const CheckPolicy& policy) {
  // Only a version that would be installed is held against the prefix: an
  // older or equal offer keeps its own message.
  if (!policy::VersionAllowed(policy.version_prefix, chosen.AppVersion)) {
    runlog::Write("version " + chosen.AppVersion + " not taken: policy TargetVersionPrefix allows only " +
                  policy.version_prefix + ".*");
    return Ends(RefusedByPrefixOutcome(chosen.AppVersion, policy.version_prefix), "No updates",
                "Version " + chosen.AppVersion + " is available, but your administrator allows only " +
                    policy.version_prefix + ".*");
  }
  if (policy.report_only) {
    runlog::Write("version " + chosen.AppVersion + " not installed: policy ReportOnly");
    return Ends(ReportOnlyOutcome(), "No updates",
                "Version " + chosen.AppVersion + " is available and you are on version " + installed +
                    ". Your administrator has set updates to be reported only.");
  }
  // An elevated run skips this gate, since it can install a per-machine package. A refusal
  // recorded for another reason falls through to the back-off below.
  if (policy.history && !policy.elevated) {
    if (std::optional<InstallHistory::Refusal> refusal =
            policy.history->RefusalFor(chosen.AppVersion, chosen.MsiSha512);
        refusal && refusal->why == kRefusedPerMachine) {
      // Not downloaded again: the same package cannot install from this run either.
      runlog::Write("installer not started: " + refusal->package + " of " + chosen.AppVersion +
                    " installs per machine and this run is not elevated (as found " + refusal->when +
                    "); not downloaded again");
      return Ends(PerMachineNotElevatedOutcome(chosen.AppVersion), "Error",
                  PerMachineNotElevatedText(chosen.AppVersion));
    }
  }
  // Asked of elevated runs too, unlike the refusal above.
  if (policy.history) {
    if (std::optional<InstallHistory::BackOff> back_off =
            policy.history->BackOffFor(chosen.AppVersion, chosen.MsiSha512)) {
      // No window, no download: the same package would fail the same way.
      runlog::Write("installer not started: " + std::to_string(back_off->starts) + " starts of " +
                    chosen.AppVersion + " did not take effect; the next start after " + back_off->next_start);
      return Ends(BackedOffOutcome(chosen.AppVersion, back_off->starts, back_off->next_start));
    }
  }
  // Copies the entry: `chosen` points into the manifest local to CheckForUpdate, which is gone
  // when the result is used.
  return {chosen, {}};
}

}  // namespace

bool IsUpdateDue(const std::string& current, const std::string& offered) {
  if (current.empty()) return true;
  return CompareSemver("v" + current, "v" + offered) < 0;
}

ManifestRequest NetworkManifestRequest() {
  return [](const channels::EnvConfigItem& channel) {
    return channel.GetDesktopInstallers(base::Context::Background());
  };
}

ManifestRequest UpdateSourceRequest(channels::UpdateSource source) {
  // The lambda owns its source, so the request can be called after the caller's object is gone.
  return [source = std::move(source)](const channels::EnvConfigItem&) {
    return channels::ReadUpdateSource(base::Context::Background(), source);
  };
}

ResolvedVersions ReadOwnVersion(const std::string& program_path, InstallHistory* history) {
  ResolvedVersions versions = resolveVersions(getBuildVersion(program_path), config::InstallerVersion);
  // Has to happen before the manifest request, which reports this value.
  config::InstallerVersion = versions.installer_version;
  // The version compared with the offer: the program's own, or else the one
  // it was built as; neither (empty) is "installed unknown".
  NoteInstalledVersion(versions.current);
  if (history) history->CheckEarlierStart(versions.current);
  return versions;
}

CheckResult CheckForUpdate(const ResolvedVersions& versions, const ManifestRequest& request_manifest,
                           const CheckPolicy& policy) {
  if (!policy.updates_enabled) {
    return Ends(policy.unusable_restriction.empty() ? TurnedOffByPolicyOutcome()
                                                    : UnusablePolicyOutcome(policy.unusable_restriction),
                "No updates", policy.updates_off_message);
  }

  channels::ManifestResult manifest = request_manifest(*channels::EnvConfigs().at("prod"));
  // Must come before `response` is dereferenced, as a failed request may carry none.
  if (manifest.err) {
    return Ends(CheckFailedOutcome(manifest.err), "Error", "Error fetching updater: " + manifest.err->Message());
  }
  const channels::DesktopInstallerApp* chosen = FirstMsi(*manifest.response);
  if (!chosen) return Ends(NoMsiOfferedOutcome(), "Error", "No updates available on server.");
  // Noted before the comparison so that an up-to-date outcome can name both versions, as in
  // "offered 26.1.0, installed 26.43.5829".
  NoteOfferedVersion(chosen->AppVersion);
  PrintLine("App: " + channels::FormatApp(*chosen));

  if (!IsUpdateDue(versions.current, chosen->AppVersion)) {
    return Ends(UpToDateOutcome(), "No updates",
                "You are on version " + versions.current + ", " + chosen->AppVersion + " is newest!");
  }
  return DecideNewer(*chosen, versions.current, policy);
}

void getUpdates(bool verbose, const std::string& program_path, const InstallerHandOver& hand_over,
                const CheckPolicy& check_policy) {
  getUpdates(verbose, program_path, hand_over, NetworkManifestRequest(), check_policy);
}

void getUpdates(bool verbose, const std::string& program_path, const InstallerHandOver& hand_over,
                const ManifestRequest& request_manifest, const CheckPolicy& check_policy) {
  const ResolvedVersions versions = ReadOwnVersion(program_path, check_policy.history);
  const CheckResult result = CheckForUpdate(versions, request_manifest, check_policy);
  if (result.update) {
    hand_over(*result.update, verbose);
  } else {
    ConcludeRun(result.end, verbose);
  }
}

}  // namespace updater
