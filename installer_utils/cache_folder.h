// The per-user cache folder that downloads land in; for an elevated run the
// machine's folder for administrators alone instead (machine_folder.h).
// Computed and created once at start-up by Init(); read-only afterwards.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "installer_utils/file_ops.h"

namespace installer_utils {

// The name of the cache folder under the user's local application data.
inline constexpr const char* kCacheFolderName = "quarix-apps-installers";

// Computes the cache folder and, with kNow, creates it (MakeCacheFolder).
// Called once by the program's start-up; with kLater when nothing may be
// made yet, and MakeCacheFolder follows once it may.
enum class FolderCreation { kNow, kLater };
void Init(FolderCreation creation = FolderCreation::kNow);

// Whether Init took the run as elevated (the process's token, or a test's
// ScopedElevationForTesting): asked once, the one answer for the whole run.
bool ElevatedRun();

// In place of Init, for a program that fills a folder it is given: the
// downloads land in `folder` (which must exist), through the same temporary
// file and rename as in the per-user folder.
void UseFolder(std::string folder);

// Creates the cache folder with its parents. A failure to create it is
// ignored: it surfaces later as a failure to open the temporary download
// file.
void MakeCacheFolder();

// The cache folder's path; empty before Init().
const std::string& LocaldataCacheFolder();

// Nil when the cache folder may hold the download's files
// (CheckPrivateFolder; for an elevated run CheckAdminOnlyFolders): the check
// before a file of it is written, and before a package saved there is
// reused.
base::Error CheckCacheFolder();

// Whether the run's log may be written into the cache folder: always for a
// user's run; for an elevated run only once the folder has passed its check,
// since a folder that someone else could change may hold a link to another
// file under the log's name.
bool MayHoldTheLog();

// Opens `path`, a file in the cache folder, for this download alone (see
// CreateTruncate), once the folder has passed CheckCacheFolder. A folder
// that fails the check is a failure to open.
OpenResult OpenCacheFile(const std::string& path);

// The folder the cache folder is placed in, from the platform's sources in
// order of preference; empty when none is available. On POSIX only absolute
// paths count, and with none the program makes no cache folder at all
// rather than one under the working directory.
std::string localAppDataBase();

// Lets tests point downloads at a folder of their own for the lifetime of
// this object, checked as a user's folder is even in an elevated test
// process; the previous value comes back afterwards.
class ScopedCacheFolderForTesting {
 public:
  explicit ScopedCacheFolderForTesting(std::string folder);
  ScopedCacheFolderForTesting(const ScopedCacheFolderForTesting&) = delete;
  ScopedCacheFolderForTesting& operator=(const ScopedCacheFolderForTesting&) = delete;
  ~ScopedCacheFolderForTesting();

 private:
  std::string previous_;
  bool previous_elevated_run_;
};

// Makes Init take the run as elevated or not, whatever the process's token
// says, for the lifetime of this object (a test process under Wine is
// always elevated).
class ScopedElevationForTesting {
 public:
  explicit ScopedElevationForTesting(bool elevated);
  ScopedElevationForTesting(const ScopedElevationForTesting&) = delete;
  ScopedElevationForTesting& operator=(const ScopedElevationForTesting&) = delete;
  ~ScopedElevationForTesting();

 private:
  std::optional<bool> previous_;
};

}  // namespace installer_utils
