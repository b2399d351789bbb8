// The site sync: asks the vendor's manifest service as the updater does,
// and publishes the offered (or the approved) MSI into a site's update
// folder; or tells what such a folder offers.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "channels/channels.h"
#include "checklist/run_step.h"

namespace site_sync {

// The program's exit statuses; the README lists them.
enum ExitStatus : int {
  kDone = 0,                // published, or nothing to change
  kUsageError = 2,          // the command line cannot be used
  kFolderNotWritable = 3,   // the folder cannot be made, read or written
  kServiceFailed = 4,       // the vendor's service gave no answer that could be used
  kNoMsiOffered = 5,        // the vendor's answer offers no usable MSI
  kPackageMismatch = 6,     // a package's size or SHA-512 does not match: nothing published
  kApprovedNotOffered = 7,  // the approved version is neither offered nor kept: nothing changed
  kDownloadFailed = 8,      // the package could not be downloaded: nothing published
};

inline constexpr std::size_t kDefaultKeep = 3;

struct Options {
  std::string folder;
  std::optional<std::string> approve;
  std::size_t keep = kDefaultKeep;
  bool status = false;
};

// The command line after the program's name: the options, or else the text
// to print (the usage on --help, to standard output, status 0; the problem
// and the usage on an error, to standard error, kUsageError).
struct CommandLine {
  Options options;
  std::optional<int> exit_status;
  std::string text;
};
CommandLine ParseCommandLine(const std::string& program, const std::vector<std::string>& arguments);
std::string Usage(const std::string& program);

// What the run needs from the world.
struct Environment {
  // The vendor's answer (the updater's own request of the prod channel).
  std::function<channels::ManifestResult()> ask_vendor;
  // Shows the download of `file` while it runs.
  std::function<std::unique_ptr<checklist::RunStep>(const std::string& file)> download_display;
};

// A sync run: lines of what it did on standard output, one line on
// standard error when it fails. Returns the exit status.
int Sync(const Options& options, const Environment& env);

// --status: what the folder offers and the kept packages.
int Status(const Options& options);

}  // namespace site_sync
