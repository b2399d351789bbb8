// Old packages in the cache folder: once the installed version is at or
// above the version a package was saved for, that package has done its work
// and only takes room (a roaming profile would otherwise grow by one package
// per release). Only what is provably an old package of this updater is
// removed: a file that the user's installer-start record names, for a
// version at or below the installed one, with the record's digest, and not
// the package this run uses. Every other file stays, whatever its name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "updater/install_record.h"

namespace updater {

// A start younger than this may still be running, or about to read its
// package (another desktop of the same user, where the version is not yet
// installed): its package is left for a later run.
inline constexpr std::int64_t kPruneAfterStartSeconds = 60 * 60;

// A package this updater saved in the cache folder, as a record of it says.
struct KnownPackage {
  std::string name;          // its file name in the cache folder
  std::string version;       // the version it installs
  std::string digest;        // its SHA-512, standard base64; "" when none was known
  std::int64_t started = 0;  // its last installer start, in seconds since 1970-01-01 UTC
};

// The packages the user's installer-start record knows of (none or one).
std::vector<KnownPackage> KnownPackagesOf(const std::optional<InstallStart>& record);

struct PruneInput {
  std::string installed;                 // the installed version; "" when unknown
  std::vector<KnownPackage> known;       // what records say the cache holds
  std::optional<std::string> this_runs;  // the file name of the package this run fetches, if any
  std::int64_t now = 0;                  // seconds since 1970-01-01 UTC
};

// The known packages to remove: each one whose version is valid and at or
// below a valid installed version, that has a digest (the step removes only
// a file with exactly these bytes), whose start is at least
// kPruneAfterStartSeconds old (and not in the future), whose name is one a
// download can give a package (a plain file name, not a download's
// temporary ".part" file, nor the updater's own log, record or lock), and
// that is not this run's package (names compared ignoring ASCII case, as
// Windows does).
std::vector<KnownPackage> PackagesToPrune(const PruneInput& input);

// The removal: for each package of PackagesToPrune, in the cache folder,
// when the folder passes CheckCacheFolder and the file is a regular file
// (no link), private to the user, whose SHA-512 is the package's digest,
// removes it and logs "removed old package <name> from the cache (version
// <v>, installed <w>)". A file that is not there, or not those bytes, is
// left as it is; a removal that fails is logged with the reason.
void PruneCachedPackages(const PruneInput& input);

}  // namespace updater
