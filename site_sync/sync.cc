/*
 * Fills a site's update folder from the vendor's answer, reports on such a folder, and parses the
 * command line for both. A sync goes through one Run object: it readies the folder, remembers the
 * current offer, then settles on a release, either a kept one whose package still passes its check
 * or one that it downloads and records. Both ways end in Publish, which writes the offer if it
 * differs and then prunes. A step that stops the run returns through Fail, whose status travels
 * back up as the result of Sync. Status takes a separate path that makes only reading calls on the
 * folder.
 */
#include "site_sync/sync.h"

#include <charconv>
#include <filesystem>
#include <system_error>

#include "base/context.h"
#include "base/std_stream.h"
#include "installer_utils/cache_folder.h"
#include "installer_utils/download.h"
#include "site_sync/site_folder.h"

namespace site_sync {
namespace {

// Also serves as the folder's Notice in Run, so a write that waits for a reader shows up among the
// run's other lines.
void Say(const std::string& line) { base::WriteLine(base::StdStream::kOut, line); }

// The run's one line on standard error, and its status.
int Fail(int status, const std::string& line) {
  // The status comes straight back, so a failing path can end in "return Fail(...)". Call it once
  // per path, since a second call would put a second line on standard error.
  base::WriteLine(base::StdStream::kErr, "error: " + line);
  return status;
}

// Gives, for example, "1.2.0 (app-1.2.0.msi, 5242880 bytes)". The size is the one stated in the
// release's entry, not one measured on disk.
std::string Describe(const Release& release) {
  return release.Version() + " (" + release.PackageFile() + ", " + std::to_string(release.Entry().MsiSize) + " bytes)";
}

// The folder as an absolute path: the download's own checks want one.
std::string AbsoluteFolder(const std::string& folder) {
  std::error_code error;
  // Going through u8string makes the path read the bytes as UTF-8; on Windows a plain char string
  // would be read in the active code page.
  const std::filesystem::path path =
      std::filesystem::absolute(std::filesystem::path(std::u8string(folder.begin(), folder.end())), error);
  // When no absolute path can be formed, the folder is used as it was given.
  if (error) return folder;
  // Normalizing works on the text alone, without looking at the disk: "/srv/a/../site" becomes
  // "/srv/site" even if "a" is a symbolic link.
  const std::u8string text = path.lexically_normal().u8string();
  return std::string(text.begin(), text.end());
}

// The first MSI entry of the answer, or the first of `version` when given.
const channels::DesktopInstallerApp* FindMsi(const channels::GetDesktopInstallerManifestResponse& answer,
                                             const std::optional<std::string>& version) {
  // The answer's order decides, and versions are compared as exact text, so "1.2" does not find
  // "1.2.0". The result points into `answer`, which must outlive it; null means that no entry
  // fits.
  for (const auto& app : answer.Apps) {
    if (app.MsiDownloadUrl.empty()) continue;
    if (!version || app.AppVersion == *version) return &app;
  }
  return nullptr;
}

// The whole text must be digits: "12x" stops at the x, so `at` is not `end`, and "-1" fails
// because the target type is unsigned. A refused number such as 0 may already be stored in `keep`,
// so the value counts only when this returns true.
bool ParseKeep(std::string_view text, std::size_t& keep) {
  const char* end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, keep);
  // The limits 1 and 1000 are repeated in the refusal text of ParseCommandLine; change them
  // together.
  return ec == std::errc() && at == end && keep >= 1 && keep <= 1000;
}

// State of a single sync. It holds references to the options and the environment, so both must
// outlive it, and `current_` has to be set before Publish compares against it.
class Run {
 public:
  Run(const Options& options, const Environment& env)
      : options_(options), env_(env), folder_(AbsoluteFolder(options.folder), Say) {}

  int Sync() {
    // Comes first, so that a folder that cannot be written ends the run before the vendor is asked
    // or anything is downloaded.
    if (base::Error err = folder_.PrepareForWriting()) {
      return Fail(kFolderNotWritable, "cannot write to the folder " + folder_.Path() + ": " + base::ErrorText(err));
    }
    // Must precede the download, because Download hands Fetch only a bare file name and no folder.
    installer_utils::UseFolder(folder_.Path());
    SiteFolder::Offer current = folder_.ReadOffer();
    // An unreadable or malformed offer does not stop the run, as publishing writes a new one.
    if (current.err) Say("the folder's offer cannot be used (" + base::ErrorText(current.err) + "); it is replaced");
    current_ = current.release;

    if (options_.approve) {
      // An approved version that is kept and intact is published without asking the vendor, so
      // this works even when the service is down. There is no vendor entry to compare with yet,
      // hence the null.
      if (std::optional<Release> kept = UsableKept(*options_.approve, nullptr)) {
        return Publish(*kept, "approved " + kept->Version() + " is kept in the folder");
      }
    }
    channels::ManifestResult answer = env_.ask_vendor();
    if (answer.err) {
      return Fail(kServiceFailed, "the vendor's service gave no usable answer: " + base::ErrorText(answer.err));
    }
    // `offered` points into `answer`, which therefore stays alive until PublishOffered has
    // returned.
    const channels::DesktopInstallerApp* offered = FindMsi(*answer.response, options_.approve);
    if (!offered) return NothingOffered(*answer.response);
    Say("the vendor offers " + offered->AppVersion + " (" + offered->MsiDownloadUrl + ")");
    return PublishOffered(answer.response->Title, *offered);
  }

 private:
  int NothingOffered(const channels::GetDesktopInstallerManifestResponse& answer) {
    if (!options_.approve) return Fail(kNoMsiOffered, "the vendor's answer offers no MSI package; nothing changed");
    // A second search without the version, only to tell the operator what is on offer. Despite its
    // name this is the first MSI entry in the answer; versions are not compared.
    const channels::DesktopInstallerApp* newest = FindMsi(answer, std::nullopt);
    return Fail(kApprovedNotOffered, "approved version " + *options_.approve + " is neither offered by the vendor (" +
                                         (newest ? "it offers " + newest->AppVersion : "it offers no MSI") +
                                         ") nor kept in " + folder_.Path() + "; nothing changed");
  }

  int PublishOffered(const std::string& title, const channels::DesktopInstallerApp& offered) {
    std::optional<std::string> file = PackageFileName(offered);
    if (!file) return Fail(kNoMsiOffered, "the offered MSI URL names no usable file: " + offered.MsiDownloadUrl);
    // Without a size and a hash the download could not be verified, so such an entry is refused
    // before any bytes are fetched.
    if (offered.MsiSize <= 0 || offered.MsiSha512.empty()) {
      return Fail(kNoMsiOffered,
                  "the offered MSI of " + offered.AppVersion + " comes without a size and SHA-512; nothing published");
    }
    const Release release = ReleaseOf(title, offered, *file);
    // Passing the new release makes UsableKept compare packages as well as versions. If the vendor
    // reissues a version with a different package, the kept one is passed over and the new one
    // downloaded.
    if (std::optional<Release> kept = UsableKept(release.Version(), &release)) {
      return Publish(*kept, kept->Version() + " is kept in the folder");
    }
    // The order matters: the record is written only once the package has arrived intact, and the
    // offer only after the record. A failure in between leaves the previous offer in place.
    if (int status = Download(offered, *file); status != kDone) return status;
    if (base::Error err = folder_.WriteRecord(release)) {
      return Fail(kFolderNotWritable,
                  "cannot write the record of " + release.PackageFile() + ": " + base::ErrorText(err));
    }
    return Publish(release, "downloaded " + Describe(release) + ", size and SHA-512 checked");
  }

  // The kept release of `version` whose package still checks out (the same
  // package as `wanted`, when given); a kept one that fails says why.
  std::optional<Release> UsableKept(const std::string& version, const Release* wanted) {
    std::optional<Release> kept = folder_.KeptRelease(version);
    // Not kept, or kept as another package, is an ordinary miss and passes silently; only a kept
    // package that fails its check is reported.
    if (!kept || (wanted && !kept->SamePackage(*wanted))) return std::nullopt;
    // The package is checked again on each use, since the file may have been changed or deleted
    // since it was recorded. A failure is not fatal here: the caller goes on to the vendor or the
    // download.
    if (base::Error err = folder_.CheckPackage(*kept)) {
      Say("kept " + kept->Version() + " not used: " + base::ErrorText(err));
      return std::nullopt;
    }
    return kept;
  }

  int Download(const channels::DesktopInstallerApp& offered, const std::string& file) {
    Say("downloading " + file);
    std::unique_ptr<checklist::RunStep> display = env_.download_display(file);
    installer_utils::VendorDownload vendor;
    installer_utils::PackageSource::Answer fetched = vendor.Fetch(
        base::Context::Background(), {offered.MsiDownloadUrl, file, offered.MsiSize, offered.MsiSha512}, *display);
    // Ends the display before the result is reported, so that an error line does not land in the
    // middle of a running progress display.
    display.reset();
    const installer_utils::DownloadResult& result = *fetched.result;
    if (!result.err) return kDone;
    // A wrong hash and a wrong length share one status, which lets a calling script tell bad
    // content from a transfer that failed.
    if (base::Is(result.err, installer_utils::errHashMismatch) ||
        base::Is(result.err, installer_utils::errBadContentLength)) {
      return Fail(kPackageMismatch, "the downloaded " + file + " does not match the offered size and SHA-512 (" +
                                        base::ErrorText(result.err) + "); nothing published");
    }
    return Fail(kDownloadFailed,
                "cannot download " + file + ": " + base::ErrorText(result.err) + "; nothing published");
  }

  // Makes `release` the folder's offer (unless it is already), then prunes.
  int Publish(const Release& release, const std::string& how) {
    Say(how);
    // Compares with the offer read at the start of the run. When nothing differs, offer.json is
    // left alone, but pruning below still runs, so a smaller --keep takes effect without a new
    // release.
    if (current_ && current_->SamePackage(release) && current_->Version() == release.Version()) {
      Say("offer.json already offers " + Describe(release) + "; nothing changed");
    } else {
      if (base::Error err = folder_.WriteOffer(release)) {
        return Fail(kFolderNotWritable, "cannot write offer.json: " + base::ErrorText(err));
      }
      Say("published " + Describe(release) + " in " + folder_.FilePath(kOfferFileName));
    }
    // Runs after the offer is written, since pruning earlier could remove the package that the old
    // offer still names. The offered file is exempt: with --keep 3 and five kept releases,
    // approving the oldest leaves four.
    for (const Release& removed : folder_.Prune(options_.keep, release.PackageFile())) {
      Say("removed " + removed.PackageFile() + " (version " + removed.Version() + ")");
    }
    return kDone;
  }

  const Options& options_;
  const Environment& env_;
  const SiteFolder folder_;
  std::optional<Release> current_;
};

}  // namespace

// The default of 3 and the exit statuses are typed out in this text, so a change to kDefaultKeep
// or ExitStatus needs a matching edit here.
std::string Usage(const std::string& program) {
  std::string usage = "Usage: " + program + " [--approve VERSION] [--keep N] FOLDER\n";
  usage += "       " + program + " --status FOLDER\n";
  return usage +
         "\n"
         "Fills FOLDER, a site's update source, from the vendor's service: downloads the\n"
         "offered MSI, checks its size and SHA-512, and publishes it as FOLDER/offer.json.\n"
         "\n"
         "  --approve VERSION  publish only VERSION: from the folder when it is kept there,\n"
         "                     else when the vendor offers it; a newer offer is not taken\n"
         "  --keep N           keep the packages of the N newest releases (default 3); the\n"
         "                     offered one is always kept\n"
         "  --status           show what FOLDER offers and the kept packages, change nothing\n"
         "  --help             show this text\n"
         "\n"
         "Exit status: 0 done (or nothing to change), 2 usage error, 3 folder cannot be\n"
         "written, 4 no answer from the vendor's service, 5 no usable MSI offered,\n"
         "6 size or SHA-512 mismatch, 7 approved version neither offered nor kept,\n"
         "8 download failed. Only 0 changes the folder.\n";
}

// Arguments are handled from left to right and the first decisive one wins: "--help --bogus"
// prints the help, while "--bogus --help" is refused. An unset exit_status in the result means
// that the options can be used.
CommandLine ParseCommandLine(const std::string& program, const std::vector<std::string>& arguments) {
  CommandLine line;
  auto refuse = [&](const std::string& problem) {
    line.exit_status = kUsageError;
    line.text = program + ": " + problem + "\n" + Usage(program);
    return line;
  };
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string argument = arguments[i];
    if (argument == "--") {
      // Everything after "--" is positional, which allows a folder whose name starts with a dash.
      positional.insert(positional.end(), arguments.begin() + i + 1, arguments.end());
      break;
    }
    if (argument.size() < 2 || argument[0] != '-') {
      positional.push_back(argument);
      continue;
    }
    // One dash or two are treated alike. For "--keep=5" the name is first "keep=5"; the split at
    // the equals sign then leaves "keep" and the value "5".
    std::string name = argument.substr(argument.starts_with("--") ? 2 : 1);
    std::optional<std::string> value;
    if (std::size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    if (name == "help" || name == "h") {
      line.exit_status = kDone;
      line.text = Usage(program);
      return line;
    }
    // With a value attached, as in "--status=x", this does not match and the option is refused as
    // unknown below.
    if (name == "status" && !value) {
      line.options.status = true;
      continue;
    }
    if (name != "approve" && name != "keep") return refuse("unknown option " + argument);
    if (!value) {
      if (i + 1 >= arguments.size()) return refuse("--" + name + " needs a value");
      // The next argument is taken as the value whatever it looks like, and the increment keeps
      // the loop from reading it again as an option.
      value = arguments[++i];
    }
    if (name == "approve") {
      if (value->empty()) return refuse("--approve needs a version");
      line.options.approve = *value;
    } else if (!ParseKeep(*value, line.options.keep)) {
      return refuse("--keep takes a whole number from 1 to 1000, not " + *value);
    }
  }
  if (positional.size() != 1 || positional[0].empty()) return refuse("give exactly one folder");
  if (line.options.status && (line.options.approve || line.options.keep != kDefaultKeep)) {
    return refuse("--status takes no other option");
  }
  line.options.folder = positional[0];
  return line;
}

// The temporary Run lives until the end of this statement, so its references to the two parameters
// stay valid throughout.
int Sync(const Options& options, const Environment& env) { return Run(options, env).Sync(); }

// Does not call PrepareForWriting, which would create a missing folder. A missing offer still
// counts as kDone; an unusable offer or a failed package check gives kPackageMismatch, and the
// kept packages are listed in either case.
int Status(const Options& options) {
  const SiteFolder folder(AbsoluteFolder(options.folder));
  std::error_code error;
  // The overload with an error code reports a failure as false instead of throwing.
  if (!std::filesystem::is_directory(std::filesystem::path(std::u8string(folder.Path().begin(), folder.Path().end())),
                                     error)) {
    return Fail(kFolderNotWritable, "no folder " + folder.Path());
  }
  Say("folder " + folder.Path());
  int status = kDone;
  SiteFolder::Offer offer = folder.ReadOffer();
  if (offer.err) {
    Say("offers: nothing usable (" + base::ErrorText(offer.err) + ")");
    status = kPackageMismatch;
  } else if (!offer.release) {
    Say("offers: nothing (no offer.json)");
  } else {
    // Holds an error when the package is missing or differs, so a true value here means failure.
    base::Error check = folder.CheckPackage(*offer.release);
    Say("offers: version " + offer.release->Version() + ", file " + offer.release->PackageFile() + ", " +
        std::to_string(offer.release->Entry().MsiSize) + " bytes, size and SHA-512 " +
        (check ? "do not match: " + base::ErrorText(check) : std::string("checked")));
    if (check) status = kPackageMismatch;
  }
  const std::vector<Release> kept = folder.KeptReleases();
  Say("kept packages: " + std::to_string(kept.size()));
  for (const Release& release : kept) {
    const bool offered = offer.release && offer.release->SamePackage(release);
    Say("  " + Describe(release) + (offered ? " offered" : ""));
  }
  return status;
}

}  // namespace site_sync
