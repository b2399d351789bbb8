#include "site_sync/main.h"

#include "base/std_stream.h"
#include "channels/channels.h"
#include "config/config.h"
#include "i18n/i18n.h"
#include "net/proxy/policy.h"
#include "policy/policy_source.h"
#include "site_sync/download_display.h"
#include "site_sync/sync.h"
#include "updater/build_version.h"
#include "updater/update_check.h"

namespace site_sync {
namespace {

// Reported to the service as the updater of this build reports itself
// when it has no version information of its own.
void SetReportedVersion() {
  config::InstallerVersion = updater::resolveVersions("", config::InstallerVersion).installer_version;
}

Environment ProgramEnvironment() {
  Environment env;
  env.ask_vendor = [] { return updater::NetworkManifestRequest()(*channels::EnvConfigs().at("prod")); };
  const bool terminal = StdoutIsTerminal();
  env.download_display = [terminal](const std::string& file) -> std::unique_ptr<checklist::RunStep> {
    return std::make_unique<DownloadDisplay>(file, terminal);
  };
  return env;
}

}  // namespace

int Main(const std::vector<std::string>& arguments) {
  const std::string program = arguments.empty() ? "quarix-vdi-site-sync" : arguments[0];
  const std::vector<std::string> rest =
      arguments.empty() ? std::vector<std::string>{} : std::vector<std::string>(arguments.begin() + 1, arguments.end());
  CommandLine line = ParseCommandLine(program, rest);
  if (line.exit_status) {
    base::WriteRaw(*line.exit_status == kDone ? base::StdStream::kOut : base::StdStream::kErr, line.text);
    return *line.exit_status;
  }
  if (line.options.status) return Status(line.options);

  config::Init();
  channels::Init();
  i18n::Init();
  SetReportedVersion();
  // The proxy rules the administrators set for the updater hold here too.
  net::SetProxyPolicy(policy::LoadPolicies().ProxyPolicy());
  return Sync(line.options, ProgramEnvironment());
}

}  // namespace site_sync
