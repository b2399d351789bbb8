// A site's own update source: the file, in the manifest service's answer
// format, that the UpdateSource policy names instead of the vendor's
// service. It lies on a web server of the site (an https URL) or in a folder
// (a local or UNC path), and may name its packages by a bare file name that
// means the file beside it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "channels/channels.h"
#include "installer_utils/mirror_list.h"

namespace channels {

struct UpdateSource {
  enum class Kind { kUrl, kFile };
  Kind kind = Kind::kUrl;
  std::string location;  // the file's own URL or path, as the policy names it
  // Where the files beside it lie: the URL up to and with its last "/", or
  // the folder up to and with its last separator.
  std::string beside;
};

struct ParsedUpdateSource {
  std::optional<UpdateSource> source;
  std::string refused;  // why the value cannot be used; empty when `source` is set
  // Refused for naming a user or password, which must then not be shown.
  bool names_credentials = false;
};

// The policy's value as a source: an https URL of a file, without user
// information, query or fragment, or an absolute path of a file (on Windows
// `D:\...` or `\\server\share\...`, never a device path). Anything else is
// refused with the reason, and updating stays off: the value is a
// restriction, and the vendor's service is never asked in its stead.
ParsedUpdateSource ParseUpdateSource(std::string_view value,
                                     installer_utils::PathStyle style = installer_utils::kHostPathStyle);

// Whether `url` in a source's offer is a bare file name, meaning the file
// beside the source: a plain Windows file name, without "%" (an encoded
// form of a separator or "..").
bool IsBarePackageName(std::string_view url);

// The package location an offered URL stands for: an https URL as it is; a
// bare file name joined to the source's URL (%-escaped) or folder. Nothing
// for anything else (http, a relative or absolute path, a name with path
// parts).
std::optional<std::string> ResolvePackageUrl(const UpdateSource& source, std::string_view url,
                                             installer_utils::PathStyle style = installer_utils::kHostPathStyle);

// Reads the offer from `source`: a GET of its URL with the manifest
// request's client (proxy rules, TLS checks, time-outs, redirect rules and
// size cap), or its file with the folder mirrors' rules (a regular file, no
// link or reparse point as the last element, at most kMaxAnswerBytes). The
// answer is decoded and checked as the service's; then every MSI entry must
// carry a size and a SHA-512 digest and a usable URL, which is resolved in
// place to an https URL (a folder source keeps the bare name: its package is
// read from the folder by the package download). Every error reads "update
// source <location>: <cause>". Writes "update source <location> (policy)"
// to the log first.
ManifestResult ReadUpdateSource(const base::ContextPtr& ctx, const UpdateSource& source);

}  // namespace channels
