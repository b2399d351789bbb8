// The release channels and the manifest service client.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "channels/manifest.h"

namespace channels {

using CPUArchitecture = std::string;

struct DownloadUrl {
  std::string UrlPath;
};

struct DefaultApp {
  std::string Name;
  std::string AppId;
  std::map<CPUArchitecture, DownloadUrl> DownloadUrls;
};

struct BootstrapApp {
  std::string Name;
  std::string BylineKey;
  bool X64Only = false;
};

struct ManifestResult {
  std::shared_ptr<GetDesktopInstallerManifestResponse> response;
  base::Error err;
};

struct EnvConfigItem {
  std::string BaseApiUrl;
  DefaultApp DefaultAppToInstall;
  std::vector<BootstrapApp> BootstrapApps;

  // "https://" + BaseApiUrl + "/api/v3/getDesktopInstallerManifest".
  std::string computeManifestURL() const;
  // Forms the request from this machine's facts and posts it.
  ManifestResult GetDesktopInstallers(const base::ContextPtr& ctx) const;
  // Posts `request` to `url` and decodes the answer.
  ManifestResult sendPost(const base::ContextPtr& ctx, const std::string& url,
                          GetDesktopInstallerManifestRequest request) const;
};

// The channel table: "prod", "dev" and "stg". Built by Init() at start-up,
// read-only afterwards.
using EnvConfigMap = std::map<std::string, std::shared_ptr<const EnvConfigItem>>;
const EnvConfigMap& EnvConfigs();
void Init();

// The largest answer body read into memory.
inline constexpr std::size_t kMaxAnswerBytes = 8 * 1024 * 1024;

// GETs `url` with the client and the answer checks of the manifest request
// (time-outs, redirects, the proxy and TLS rules of every request, the size
// cap), for a file in the answer format that a site serves itself.
ManifestResult GetManifestFile(const base::ContextPtr& ctx, const std::string& url);

// Decodes an answer body and checks its type, as the service's answers are.
ManifestResult DecodeAnswer(std::string_view body);

}  // namespace channels
