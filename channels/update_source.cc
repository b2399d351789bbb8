#include "channels/update_source.h"

#include <memory>
#include <utility>

#include "base/strings.h"
#include "installer_utils/download_url.h"
#include "installer_utils/file_ops.h"
#include "installer_utils/package_mirrors.h"
#include "runlog/run_log.h"

namespace channels {
namespace {

using installer_utils::PathStyle;

constexpr std::size_t kMaxValueBytes = 2048;
constexpr char kNotASource[] = "not an https URL or an absolute path of a file";
constexpr char kNoFile[] = "names a folder, not a file";

ParsedUpdateSource Refused(std::string why) { return {std::nullopt, std::move(why)}; }

bool HasControl(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// `scheme://...`, where no separator comes before "://".
bool HasScheme(std::string_view value) {
  const std::size_t scheme_end = value.find("://");
  return scheme_end != std::string_view::npos && value.find_first_of("/\\") > scheme_end;
}

// The log and the outcome show the value: a user name or password in it
// would be shown to everyone who reads them.
bool NamesCredentials(std::string_view value) {
  const std::string_view rest = value.substr(value.find("://") + 3);
  return rest.substr(0, rest.find_first_of("/?#")).find('@') != std::string_view::npos;
}

ParsedUpdateSource ParseUrl(std::string_view value) {
  if (NamesCredentials(value)) return {std::nullopt, "holds a user name or password", true};
  if (base::StartsWithIgnoringAsciiCase(value, "http://")) return Refused("an http URL, not https");
  if (!base::StartsWithIgnoringAsciiCase(value, "https://")) return Refused(kNotASource);
  if (value.find_first_of("?#") != std::string_view::npos) return Refused("an https URL with a query or fragment");
  const std::optional<installer_utils::DownloadUrl> url = installer_utils::ParseDownloadUrl(value);
  if (!url) return Refused(kNotASource);
  if (!installer_utils::FileNameFromUrl(*url) || value.back() == '/' || value.back() == '\\') return Refused(kNoFile);
  std::string beside(value.substr(0, value.rfind('/') + 1));
  return {UpdateSource{UpdateSource::Kind::kUrl, std::string(value), std::move(beside)}, ""};
}

ParsedUpdateSource ParsePath(std::string_view value, PathStyle style) {
  if (!installer_utils::IsAbsoluteFolder(value, style)) return Refused(kNotASource);
  const std::size_t separator = value.find_last_of(style == PathStyle::kWindows ? "\\/" : "/");
  const std::string_view name = value.substr(separator + 1);
  const std::string_view beside = value.substr(0, separator + 1);
  // `\\server\share` is a share, not a file in one.
  if (!installer_utils::IsPlainWindowsFileName(name) || !installer_utils::IsAbsoluteFolder(beside, style)) {
    return Refused(kNoFile);
  }
  return {UpdateSource{UpdateSource::Kind::kFile, std::string(value), std::string(beside)}, ""};
}

ManifestResult ReadOffer(const base::ContextPtr& ctx, const UpdateSource& source) {
  if (source.kind == UpdateSource::Kind::kUrl) return GetManifestFile(ctx, source.location);
  // Read as a folder mirror's package is opened: a regular file, never
  // through a link or reparse point in its last element.
  installer_utils::SmallFileResult file = installer_utils::ReadSmallRegularFile(source.location, kMaxAnswerBytes);
  if (file.not_found) return {nullptr, base::NewError("no such file")};
  if (file.err) return {nullptr, std::move(file.err)};
  return DecodeAnswer(file.bytes);
}

// An MSI entry of the source's offer: proved by its size and digest, and
// its URL resolved.
base::Error TakeMsiEntry(const UpdateSource& source, DesktopInstallerApp& app) {
  if (app.MsiSize < 1 || app.MsiSha512.empty()) {
    return base::NewError("the offer of " + app.AppVersion +
                          " has no size and SHA-512 digest, which a package from an update source needs");
  }
  const std::optional<std::string> resolved = ResolvePackageUrl(source, app.MsiDownloadUrl);
  if (!resolved) {
    return base::NewError("the package URL " + app.MsiDownloadUrl + " of " + app.AppVersion +
                          " is neither an https URL nor a file name beside the source");
  }
  runlog::Write("update source offers " + app.AppVersion + " at " + *resolved);
  // The package download reads a bare name from the source's folder itself,
  // with the folder mirrors' code.
  if (source.kind == UpdateSource::Kind::kUrl || !IsBarePackageName(app.MsiDownloadUrl)) {
    app.MsiDownloadUrl = *resolved;
  }
  return nullptr;
}

}  // namespace

ParsedUpdateSource ParseUpdateSource(std::string_view value, PathStyle style) {
  if (value.empty()) return Refused("empty");
  if (value.size() > kMaxValueBytes || HasControl(value)) return Refused(kNotASource);
  return HasScheme(value) ? ParseUrl(value) : ParsePath(value, style);
}

bool IsBarePackageName(std::string_view url) {
  return installer_utils::IsPlainWindowsFileName(url) && url.find('%') == std::string_view::npos;
}

std::optional<std::string> ResolvePackageUrl(const UpdateSource& source, std::string_view url, PathStyle style) {
  if (IsBarePackageName(url)) {
    const installer_utils::PackageMirror beside{source.kind == UpdateSource::Kind::kUrl
                                                    ? installer_utils::PackageMirror::Kind::kUrl
                                                    : installer_utils::PackageMirror::Kind::kFolder,
                                                source.beside};
    std::optional<installer_utils::PackageLocation> file =
        installer_utils::MirrorFile(beside, std::string(url), style);
    if (!file) return std::nullopt;
    return std::move(file->location);
  }
  const std::optional<installer_utils::DownloadUrl> parsed = installer_utils::ParseDownloadUrl(url);
  if (parsed && parsed->scheme == "https") return std::string(url);
  return std::nullopt;
}

ManifestResult ReadUpdateSource(const base::ContextPtr& ctx, const UpdateSource& source) {
  runlog::Write("update source " + source.location + " (policy)");
  ManifestResult result = ReadOffer(ctx, source);
  if (!result.err) {
    for (DesktopInstallerApp& app : result.response->Apps) {
      if (app.MsiDownloadUrl.empty()) continue;
      if (base::Error err = TakeMsiEntry(source, app)) {
        result = {nullptr, std::move(err)};
        break;
      }
    }
  }
  if (result.err) result.err = base::Wrapf("update source " + source.location, result.err);
  return result;
}

}  // namespace channels
