// The manifest request and answer records, and their JSON forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace channels {

struct GetDesktopInstallerManifestRequest {
  std::string Title;
  std::string Platform;
  std::string Architecture;
  std::string OsVersion;
  std::string Locale;
  std::string InstallerVersion;
};

// One offered app build, copied by value.
struct DesktopInstallerApp {
  std::string Platform;
  std::string AppVersion;
  std::string AppIconURL;
  std::string LaunchURL;
  std::string AppId;
  std::string AppName;
  std::string AppByline;
  std::string Architecture;
  std::string ZipDownloadUrl;
  std::int64_t ZipSize = 0;
  std::string ZipSha512;
  std::string ExeDownloadUrl;
  std::int64_t ExeSize = 0;
  std::string ExeSha512;
  std::string MsiDownloadUrl;
  std::int64_t MsiSize = 0;
  std::string MsiSha512;
  std::string MsixDownloadUrl;
  std::int64_t MsixSize = 0;
  std::string MsixSha512;
};

struct GetDesktopInstallerManifestResponse {
  std::string Title;
  std::string Type;
  std::vector<DesktopInstallerApp> Apps;
};

// Compact JSON, keys in declaration order, no trailing newline.
struct EncodeResult {
  std::string json;
  base::Error err;
};
EncodeResult EncodeRequest(const GetDesktopInstallerManifestRequest& request);
// The answer in the service's own form, every field of every entry written
// (the same keys DecodeResponse reads first), so that DecodeResponse gives
// back the same record: for a folder that answers in the service's place.
EncodeResult EncodeResponse(const GetDesktopInstallerManifestResponse& response);

// The most app entries an answer may list; more is a decoding failure.
inline constexpr std::size_t kMaxManifestApps = 1000;

// Decodes an answer body. Keys match fields exactly or else without regard
// to letter case, later keys win, unknown keys are ignored, null or absent
// leaves the zero value; a value of the wrong kind, a size that is not a
// whole number in range, malformed JSON, an empty body, a non-object and
// trailing text fail, and so do more than kMaxManifestApps entries and an
// allocation failure. A body of null decodes to an empty answer.
base::Error DecodeResponse(std::string_view body, GetDesktopInstallerManifestResponse& out);

// "{v1 v2 ... v20}": every field in declaration order, separated by blanks.
std::string FormatApp(const DesktopInstallerApp& app);

}  // namespace channels
