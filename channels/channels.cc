/*
 * Holds the table of release channels and fetches the installer manifest for them.
 * GetDesktopInstallers posts a description of this machine through sendPost, while GetManifestFile
 * sends a plain GET; both meet in Exchange, which sends the request, reads a bounded body and
 * hands a 200 or 201 answer to DecodeAnswer. Failures come back as an error in the result, wrapped
 * with the step that failed. The channel table is shared by the whole process and built on first
 * use.
 */
#include "channels/channels.h"

#include <chrono>

#include "config/config.h"
#include "i18n/i18n.h"
#include "net/http_client.h"
#include "tracking/http_error.h"
#include "windows_utils/system_info.h"

#ifndef QX_PROD_API_HOST
#error "QX_PROD_API_HOST, QX_DEV_API_HOST and QX_STG_API_HOST must be defined by the build"
#endif

namespace channels {
namespace {

using namespace std::chrono_literals;

// Null until Init runs, then points at Init's static table, so nothing here frees it.
EnvConfigMap* g_env_configs = nullptr;

std::shared_ptr<const EnvConfigItem> MakeChannel(const std::string& host, const std::string& app_name,
                                                 const std::string& app_id) {
  auto item = std::make_shared<EnvConfigItem>();
  item->BaseApiUrl = host;
  item->DefaultAppToInstall.Name = app_name;
  item->DefaultAppToInstall.AppId = app_id;
  // Keyed "amd64", whereas the manifest request says "x64" for a machine that is not ARM64.
  item->DefaultAppToInstall.DownloadUrls = {
      {"amd64", DownloadUrl{"/desktop/windows-msix/download/"}},
      {"arm64", DownloadUrl{"/desktop/windows-msix-arm/download/"}},
  };
  item->BootstrapApps = {
      {app_name, "desktopWindowsInstaller.apps.quarix.byline", false},
      {"Quarix Calendar", "desktopWindowsInstaller.apps.calendar.byline", true},
  };
  return item;
}

// Bounds for a service that accepts the connection and then never answers:
// the update check runs before any window exists, so it must not wait forever.
net::ClientOptions ManifestClientOptions() {
  net::ClientOptions options;
  options.connect_timeout = 30s;
  options.idle_timeout = 60s;
  options.max_redirects = 10;
  options.route_log_purpose = "manifest";
  return options;
}

// Both members can be set: after a failure `bytes` still holds what arrived before it.
struct BodyResult {
  std::string bytes;
  base::Error err;
};

BodyResult ReadBody(net::Response& response) {
  BodyResult result;
  char buffer[32 * 1024];
  for (;;) {
    net::ReadResult read = response.Read(buffer, sizeof buffer);
    // Checked before the byte count, so that a failed read with no bytes is not taken for the end
    // of the body.
    if (read.err) {
      result.err = read.err;
      return result;
    }
    if (read.bytes == 0) return result;
    // Tested before appending, so the collected body never exceeds the limit; one of exactly
    // kMaxAnswerBytes still passes.
    if (result.bytes.size() + read.bytes > kMaxAnswerBytes) {
      result.err = base::NewError("answer body larger than " + std::to_string(kMaxAnswerBytes) + " bytes");
      return result;
    }
    result.bytes.append(buffer, read.bytes);
  }
}

// The manifest in a response, or why there is none.
ManifestResult ReadManifestAnswer(net::Response& response) {
  const int status = response.StatusCode();
  if (status == 200 || status == 201) {
    BodyResult body = ReadBody(response);
    // A body cut short is not decoded, even under a success status.
    if (body.err) return {nullptr, base::Wrapf("failed to read response body", body.err)};
    return DecodeAnswer(body.bytes);
  }

  // The bytes received before a read failure still go into the message.
  BodyResult body = ReadBody(response);
  // The status is the failure reported here; an error from reading the body is left out.
  // ReadBody's limit also bounds how long this message can get.
  base::Error cause = base::NewError("unexpected status code: " + std::to_string(status) +
                                     ", body: " + body.bytes);
  return {nullptr, tracking::NewHTTPError(status, cause)};
}

// Sends `http_request` with the manifest client and reads the answer. An
// answer that is not the manifest names the route it came on, as a failed
// send does: the proxy may be what broke it.
ManifestResult Exchange(const base::ContextPtr& ctx, const net::Request& http_request) {
  auto client = net::NewClient(ManifestClientOptions());
  net::SendResult sent = client->Send(ctx, http_request);
  if (sent.err) return {nullptr, base::Wrapf("HTTP " + http_request.method + " request failed", sent.err)};
  // The response (and with it the body) is closed when `sent` goes out of scope.
  ManifestResult result = ReadManifestAnswer(*sent.response);
  // Runs after a success too, so WithRoute has to hand back an empty error as empty: callers judge
  // the result by `err`.
  result.err = net::WithRoute(std::move(result.err), sent.route);
  return result;
}

}  // namespace

void Init() {
  // Built once, on the first call; later calls only set the pointer to the same table again.
  static EnvConfigMap table = {
      {"prod", MakeChannel(QX_PROD_API_HOST, "Quarix", "quarix.id")},
      {"dev", MakeChannel(QX_DEV_API_HOST, "Quarix Dev", "quarix.dev.id")},
      {"stg", MakeChannel(QX_STG_API_HOST, "Quarix Stg", "quarix.stg.id")},
  };
  g_env_configs = &table;
}

const EnvConfigMap& EnvConfigs() {
  if (!g_env_configs) Init();
  return *g_env_configs;
}

std::string EnvConfigItem::computeManifestURL() const {
  // BaseApiUrl is a bare host despite its name, so the scheme is added here.
  return "https://" + BaseApiUrl + "/api/v3/getDesktopInstallerManifest";
}

ManifestResult EnvConfigItem::GetDesktopInstallers(const base::ContextPtr& ctx) const {
  std::string url = computeManifestURL();
  std::string locale = i18n::UILocale();
  bool arm64 = windows_utils::IsArm64();
  std::string os_version = windows_utils::OSVersionString();
  static const GetDesktopInstallerManifestRequest kTemplate{"", "win32", "", "", "", ""};
  // A fresh copy for each call; fields not assigned below keep the template's values.
  GetDesktopInstallerManifestRequest request = kTemplate;
  request.Architecture = arm64 ? "arm64" : "x64";
  request.OsVersion = os_version;
  request.Locale = locale;
  request.InstallerVersion = config::InstallerVersion;
  return sendPost(ctx, url, std::move(request));
}

ManifestResult EnvConfigItem::sendPost(const base::ContextPtr& ctx, const std::string& url,
                                       GetDesktopInstallerManifestRequest request) const {
  // Encoding comes first, so a request that cannot be encoded fails before any connection is made.
  EncodeResult encoded = EncodeRequest(request);
  if (encoded.err) return {nullptr, base::Wrapf("failed to marshal request data", encoded.err)};

  net::Request http_request;
  http_request.method = "POST";
  http_request.url = url;
  http_request.body = std::move(encoded.json);
  http_request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  return Exchange(ctx, http_request);
}

// Sends no details of this machine, but the answer passes the same status, size and type checks as
// the service's own.
ManifestResult GetManifestFile(const base::ContextPtr& ctx, const std::string& url) {
  net::Request http_request;
  http_request.method = "GET";
  http_request.url = url;
  http_request.headers = {{"Accept", "application/json"}};
  return Exchange(ctx, http_request);
}

ManifestResult DecodeAnswer(std::string_view body) {
  auto answer = std::make_shared<GetDesktopInstallerManifestResponse>();
  if (base::Error err = DecodeResponse(body, *answer)) {
    return {nullptr, base::Wrapf("failed to unmarshal response JSON", err)};
  }
  if (answer->Type == "supported") return {answer, nullptr};
  // The decoded answer is returned along with the error, so a non-null manifest does not mean
  // success; test `err` first.
  return {answer, base::NewError("unknown response type: " + answer->Type)};
}

}  // namespace channels
