// The update decision as a table: what the manifest offers, the program's own
// version and the verbose switch against the entry handed over, the lines
// printed and the message box shown. The own version is read from a real
// file; the manifest answer is handed in decoded, so no network is involved.
// POSIX builds show a message box as "caption: text" on standard error.
#include "updater/update_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "updater/install_history.h"
#include "updater/run_outcome.h"
#include "updater/version_record.h"

namespace updater {
namespace {

using channels::DesktopInstallerApp;

// The service's answer: the error, or the apps when there is none.
channels::ManifestResult ManifestAnswer(const base::Error& err, const std::vector<DesktopInstallerApp>& apps) {
  channels::ManifestResult result;
  result.err = err;
  // With an error the response stays null, so a check that read the response before looking at the
  // error would crash here instead of passing.
  if (!err) {
    result.response = std::make_shared<channels::GetDesktopInstallerManifestResponse>();
    result.response->Apps = apps;
  }
  return result;
}

// An entry that FirstMsi accepts as long as `url` is not empty. Size and hash are the same for
// each call, so two entries differ in version and address alone.
DesktopInstallerApp Msi(const std::string& version, const std::string& url) {
  DesktopInstallerApp app;
  app.Platform = "win32";
  app.AppVersion = version;
  app.Architecture = "x64";
  app.MsiDownloadUrl = url;
  app.MsiSize = 1234;
  // The refusal test records this same hash with RecordRefusal; if the two differed, the offered
  // package would count as another one.
  app.MsiSha512 = "c2hhNTEy";
  return app;
}

// An entry that offers every other kind of package, but no MSI.
DesktopInstallerApp NoMsi(const std::string& version) {
  // MsiDownloadUrl is left empty, which is what makes FirstMsi pass the entry over.
  DesktopInstallerApp app;
  app.AppVersion = version;
  app.ZipDownloadUrl = "https://example.test/p.zip";
  app.ExeDownloadUrl = "https://example.test/p.exe";
  app.MsixDownloadUrl = "https://example.test/p.msix";
  return app;
}

// Writes a program file whose version information holds `version`, or none
// when `version` is absent.
std::string ProgramFile(const std::optional<std::string>& version) {
  // One fixed path serves all callers, so a second call replaces the first file. Callers use the
  // file and remove it before asking for the next.
  const std::string path = ::testing::TempDir() + "/qx_update_check_program";
  // Binary mode keeps the marker's control byte and the closing NUL exactly as written; truncation
  // drops what an aborted run left behind.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // Bytes before and after the record make the reader search for the marker instead of finding it
  // at the start of the file.
  out << "program bytes";
  // The NUL is written as a character of its own and ends the version; without it the text "more
  // bytes" would run on into the version.
  if (version) out << VersionRecordMarker() << *version << '\0';
  out << "more bytes";
  return path;
}

// One row of the table. Rows are filled by position, so a field added or moved here shifts the
// values of each row in Cases().
struct Case {
  const char* name;
  bool verbose;
  std::optional<std::string> own_version;  // absent: no version information
  // Matters for the comparison when the file has no version information: the part before "+" is
  // then taken as the installed version.
  std::string installer_version;           // config::InstallerVersion before the check
  std::vector<DesktopInstallerApp> apps;
  base::Error manifest_error;
  // Expected:
  std::string reported_version;  // InstallerVersion when the request is made
  int chosen = -1;               // index into apps of the entry printed, or -1
  // Can be false while `chosen` is set: the entry is printed before the versions are compared, so
  // an up-to-date run prints it too.
  bool handed_over = false;
  std::string message_box;  // "caption: text", or "" for none
};

// The own version replaces the number in front of the suffix: a program at 27.1.0 reports
// 27.1.0+vdiclient, although the build says 26.43.5829.
constexpr char kShipped[] = "26.43.5829+vdiclient";

std::vector<Case> Cases() {
  // Used for older and equal offers as well. The row with two MSI entries gives the second another
  // address, so the assertion on MsiDownloadUrl tells them apart.
  const std::string newer_url = "https://example.test/newer.msi";
  return {
      {"newer MSI, verbose", true, "26.43.5829", kShipped, {Msi("26.44.0", newer_url)}, nullptr,
       "26.43.5829+vdiclient", 0, true, ""},
      {"newer MSI, quiet", false, "26.43.5829", kShipped, {Msi("26.44.0", newer_url)}, nullptr,
       "26.43.5829+vdiclient", 0, true, ""},
      {"same version, verbose", true, "26.43.5829", kShipped, {Msi("26.43.5829", newer_url)}, nullptr,
       "26.43.5829+vdiclient", 0, false, "No updates: You are on version 26.43.5829, 26.43.5829 is newest!"},
      {"same version, quiet", false, "26.43.5829", kShipped, {Msi("26.43.5829", newer_url)}, nullptr,
       "26.43.5829+vdiclient", 0, false, ""},
      {"older offered", true, "26.43.5829", kShipped, {Msi("26.1.0", newer_url)}, nullptr, "26.43.5829+vdiclient", 0,
       false, "No updates: You are on version 26.43.5829, 26.1.0 is newest!"},
      {"pre-release of the own version is older", true, "1.2.3", kShipped, {Msi("1.2.3-beta.1", newer_url)},
       nullptr, "1.2.3+vdiclient", 0, false, "No updates: You are on version 1.2.3, 1.2.3-beta.1 is newest!"},
      {"build suffix ignored, patch newer", false, "1.2.3", kShipped, {Msi("1.2.4+7", newer_url)}, nullptr,
       "1.2.3+vdiclient", 0, true, ""},
      {"short form 1.3 is newer", false, "1.2.3", kShipped, {Msi("1.3", newer_url)}, nullptr, "1.2.3+vdiclient", 0,
       true, ""},
      {"four numbers offered is invalid", true, "1.2.3", kShipped, {Msi("1.2.3.1", newer_url)}, nullptr,
       "1.2.3+vdiclient", 0, false, "No updates: You are on version 1.2.3, 1.2.3.1 is newest!"},
      {"empty offered version", false, "1.2.3", kShipped, {Msi("", newer_url)}, nullptr, "1.2.3+vdiclient", 0, false,
       ""},
      {"invalid own version takes any valid offer", false, "1.2.3.0", kShipped, {Msi("0.0.1", newer_url)}, nullptr,
       "1.2.3.0+vdiclient", 0, true, ""},
      {"entries without MSI passed over, first MSI wins over a higher one", true, "26.43.5829", kShipped,
       {NoMsi("99.0.0"), Msi("26.44.0", newer_url), Msi("27.0.0", "https://example.test/27.msi")}, nullptr,
       "26.43.5829+vdiclient", 1, true, ""},
      {"no MSI at all, verbose", true, "26.43.5829", kShipped, {NoMsi("99.0.0"), NoMsi("100.0.0")}, nullptr,
       "26.43.5829+vdiclient", -1, false, "Error: No updates available on server."},
      {"no MSI at all, quiet", false, "26.43.5829", kShipped, {NoMsi("99.0.0")}, nullptr, "26.43.5829+vdiclient", -1,
       false, ""},
      {"empty answer, verbose", true, "26.43.5829", kShipped, {}, nullptr, "26.43.5829+vdiclient", -1, false,
       "Error: No updates available on server."},
      {"request failed, verbose", true, "26.43.5829", kShipped, {},
       base::NewError("http error 503: unexpected status code: 503"), "26.43.5829+vdiclient", -1, false,
       "Error: Error fetching updater: http error 503: unexpected status code: 503"},
      {"request failed, quiet", false, "26.43.5829", kShipped, {}, base::NewError("connection refused"),
       "26.43.5829+vdiclient", -1, false, ""},
      {"own version reported, not the build's", false, "27.1.0", kShipped, {Msi("27.1.0", newer_url)}, nullptr,
       "27.1.0+vdiclient", 0, false, ""},
      {"no version information: the installer version's part", true, std::nullopt, kShipped,
       {Msi("26.43.5829", newer_url)}, nullptr, "26.43.5829+vdiclient", 0, false,
       "No updates: You are on version 26.43.5829, 26.43.5829 is newest!"},
      {"no version information, empty build string", false, std::nullopt, "0.0.0", {Msi("0.0.1", newer_url)},
       nullptr, "0.0.0+vdiclient", 0, true, ""},
      {"no version at all: any offer is taken, even an invalid one", false, std::nullopt, "+vdiclient",
       {Msi("not a version", newer_url)}, nullptr, "+vdiclient", 0, true, ""},
  };
}

// Runs the whole getUpdates for each row with two recording callbacks in place of the network and
// the installer, then compares what was requested, printed, shown and handed over.
TEST(UpdateCheckTable, ChoosesHandsOverPrintsAndShows) {
  // Comes before the first lookup of the "prod" channel, which both getUpdates and the request
  // callback below make.
  channels::Init();
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::string program = ProgramFile(c.own_version);
    // ReadOwnVersion overwrites this global, so it is set anew for each row; otherwise a row
    // without version information would fall back on the version of the row before.
    config::InstallerVersion = c.installer_version;

    // A list and not a single string, so that the number of requests is checked along with the
    // version.
    std::vector<std::string> requests;  // the InstallerVersion each request saw
    std::vector<DesktopInstallerApp> handed;
    std::vector<bool> handed_verbose;
    // Both captures end right after getUpdates, before the expectations, so that failure messages
    // are not swallowed and do not mix with the compared text.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    getUpdates(
        c.verbose, program,
        [&](const DesktopInstallerApp& app, bool verbose) {
          // Copied, because the reference points into a result local to getUpdates that no longer
          // exists when the expectations run.
          handed.push_back(app);
          handed_verbose.push_back(verbose);
        },
        [&](const channels::EnvConfigItem& channel) {
          // Compares addresses: the check has to pass the table's own entry, not a copy or another
          // channel.
          EXPECT_EQ(&channel, channels::EnvConfigs().at("prod").get());
          // Read while the request is being made, which proves that the own version was set before
          // it and not merely by the end of the run.
          requests.push_back(config::InstallerVersion);
          return ManifestAnswer(c.manifest_error, c.apps);
        });
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();

    // Equality with a one-element list fails on a missing or repeated request as well as on a
    // wrong version.
    EXPECT_EQ(requests, std::vector<std::string>{c.reported_version});
    // This line shows what the file holds, not the fall-back: without version information nothing
    // follows "On build: ", even when the check goes on with 26.43.5829.
    std::string expected_out = "On build: " + c.own_version.value_or("") + "\n";
    if (c.chosen >= 0) expected_out += "App: " + channels::FormatApp(c.apps[c.chosen]) + "\n";
    EXPECT_EQ(out, expected_out);
    // The whole of standard error is compared, so a box in a quiet run, or a stray line, fails the
    // row.
    EXPECT_EQ(err, c.message_box.empty() ? "" : c.message_box + "\n");
    EXPECT_EQ(handed.size(), c.handed_over ? 1u : 0u);
    // The size is tested again because EXPECT_EQ does not stop the test; without this, handed[0]
    // would be read from an empty list after a failure.
    if (c.handed_over && handed.size() == 1) {
      EXPECT_EQ(channels::FormatApp(handed[0]), channels::FormatApp(c.apps[c.chosen]));
      EXPECT_EQ(handed[0].MsiDownloadUrl, c.apps[c.chosen].MsiDownloadUrl);
      EXPECT_EQ(handed_verbose[0], c.verbose);
    }
    std::remove(program.c_str());
  }
}

// The administrators' policies against the same decision: updating turned
// off makes no request; a version prefix refuses an offer outside its line
// but never admits an older one.
struct PolicyCase {
  const char* name;
  bool verbose;
  bool updates_enabled;
  // Compared by whole dot-separated parts, so "26.4" refuses 26.43.9999 although the text begins
  // alike.
  std::string prefix;
  bool report_only;
  std::string offered;
  // Expected:
  bool requested;
  bool handed_over;
  std::string message_box;  // "caption: text", or "" for none
};

// The installed version is 26.43.5829 in each row; the policy and the offer vary.
TEST(UpdateCheckPolicy, TurnedOffOrOutsideThePrefixIsNothingToDo) {
  channels::Init();
  // The rows also fix which gate wins when two apply. The off switch comes before report-only and
  // saves the request. The version comparison comes before the prefix: 26.1.0 fits prefix 26.1 but
  // is older than 26.43.5829, so the box says "newest". The prefix comes before report-only.
  const PolicyCase cases[] = {
      {"turned off, verbose", true, false, "", false, "26.44.0", false, false,
       "No updates: Updates are turned off by your administrator."},
      {"turned off, quiet", false, false, "", false, "26.44.0", false, false, ""},
      {"prefix admits the offer", true, true, "26.44", false, "26.44.1", true, true, ""},
      {"prefix equal to the offer", false, true, "26.44.1", false, "26.44.1", true, true, ""},
      {"prefix refuses a newer line, verbose", true, true, "26.43", false, "26.44.0", true, false,
       "No updates: Version 26.44.0 is available, but your administrator allows only 26.43.*"},
      {"26.4 never admits 26.43.x", false, true, "26.4", false, "26.43.9999", true, false, ""},
      {"report only, verbose", true, true, "", true, "27.4.0", true, false,
       "No updates: Version 27.4.0 is available and you are on version 26.43.5829. Your administrator has set "
       "updates to be reported only."},
      {"report only, quiet", false, true, "", true, "27.4.0", true, false, ""},
      {"report only and turned off: no request", true, false, "", true, "27.4.0", false, false,
       "No updates: Updates are turned off by your administrator."},
      {"report only outside the prefix: the prefix's refusal", false, true, "26.43", true, "27.4.0", true, false, ""},
      {"report only, nothing newer", false, true, "", true, "26.43.5829", true, false, ""},
      {"an older offer inside the prefix stays not newer", true, true, "26.1", false, "26.1.0", true, false,
       "No updates: You are on version 26.43.5829, 26.1.0 is newest!"},
  };
  for (const PolicyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string program = ProgramFile("26.43.5829");
    config::InstallerVersion = kShipped;
    // Both callbacks write to one list, so the order is checked too: a hand-over ahead of the
    // request would fail.
    std::vector<std::string> events;
    // A fresh policy leaves `history` null, so the refusal and back-off gates play no part in
    // these rows.
    CheckPolicy policy;
    policy.updates_enabled = c.updates_enabled;
    policy.version_prefix = c.prefix;
    policy.report_only = c.report_only;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    getUpdates(
        c.verbose, program, [&](const DesktopInstallerApp&, bool) { events.push_back("hand over"); },
        [&](const channels::EnvConfigItem&) {
          events.push_back("request");
          channels::ManifestResult result;
          // No error is set, so CheckForUpdate dereferences the response and it must exist.
          result.response = std::make_shared<channels::GetDesktopInstallerManifestResponse>();
          result.response->Apps = {Msi(c.offered, "https://example.test/p.msi")};
          return result;
        },
        policy);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    std::vector<std::string> expected_events;
    if (c.requested) expected_events = {"request"};
    if (c.handed_over) expected_events.push_back("hand over");
    EXPECT_EQ(events, expected_events);
    // With position 0, rfind matches at the very start or not at all. The own version is thus
    // expected as the first output even when updating is off.
    EXPECT_EQ(out.rfind("On build: 26.43.5829\n", 0), 0u) << out;
    // Each row offers an MSI, so the entry's line appears exactly when a request was made,
    // whatever the policy decides afterwards.
    EXPECT_EQ(out.find("App: ") != std::string::npos, c.requested) << out;
    EXPECT_EQ(err, c.message_box.empty() ? "" : c.message_box + "\n");
    std::remove(program.c_str());
  }
}

// Each way the check ends records its outcome, in the words administrators
// search the log for; a hand-over leaves it to the installer task.
TEST(UpdateCheckOutcome, EachEndingRecordsItsOutcome) {
  channels::Init();
  struct OutcomeCase {
    const char* name;
    bool updates_enabled;
    std::string prefix;
    // Set together with a prefix in one row, where the prefix's outcome is expected because
    // DecideNewer tests it first.
    bool report_only;
    std::vector<DesktopInstallerApp> apps;
    base::Error manifest_error;
    // Expected:
    std::string outcome;  // "" for none (handed over)
    // Kind and type are not compared when `outcome` is empty; the handed-over row names values
    // just to fill the positions.
    OutcomeClass kind;
    runlog::EventType type;
  };
  using runlog::EventType;
  const std::string url = "https://example.test/p.msi";
  const OutcomeCase cases[] = {
      {"up to date", true, "", false, {Msi("26.43.5829", url)}, nullptr,
       "up to date (offered 26.43.5829, installed 26.43.5829)", OutcomeClass::kUpToDate, EventType::kInformation},
      {"older offered", true, "", false, {Msi("26.1.0", url)}, nullptr, "up to date (offered 26.1.0, installed 26.43.5829)",
       OutcomeClass::kUpToDate, EventType::kInformation},
      {"no MSI", true, "", false, {NoMsi("99.0.0")}, nullptr, "no MSI offered (installed 26.43.5829)", OutcomeClass::kUpToDate,
       EventType::kInformation},
      {"check failed", true, "", false, {}, base::NewError("http error 500: unexpected status code: 500"),
       "update check failed: http error 500: unexpected status code: 500 (installed 26.43.5829)",
       OutcomeClass::kCheckFailed,
       EventType::kError},
      {"turned off by a policy that cannot be used", false, "", false, {Msi("27.4.0", url)}, nullptr,
       "updates turned off: policy TargetVersionPrefix (machine) cannot be used: not one to three dot-separated "
       "numbers, read as REG_SZ \"26.x\" (installed 26.43.5829)",
       OutcomeClass::kNotTakenByPolicy, EventType::kWarning},
      {"turned off", false, "", false, {Msi("27.4.0", url)}, nullptr, "updates turned off by policy (installed 26.43.5829)",
       OutcomeClass::kNotTakenByPolicy, EventType::kInformation},
      {"outside the prefix", true, "26.43", false, {Msi("27.4.0", url)}, nullptr,
       "27.4.0 not taken: policy TargetVersionPrefix allows only 26.43.* (installed 26.43.5829)",
       OutcomeClass::kNotTakenByPolicy, EventType::kInformation},
      {"report only", true, "", true, {Msi("27.4.0", url)}, nullptr,
       "update available, not installed: report only by policy (offered 27.4.0, installed 26.43.5829)",
       OutcomeClass::kReportedOnly, EventType::kWarning},
      {"report only outside the prefix", true, "26.43", true, {Msi("27.4.0", url)}, nullptr,
       "27.4.0 not taken: policy TargetVersionPrefix allows only 26.43.* (installed 26.43.5829)",
       OutcomeClass::kNotTakenByPolicy, EventType::kInformation},
      {"handed over", true, "", false, {Msi("27.4.0", url)}, nullptr, "", OutcomeClass::kUpToDate, EventType::kInformation},
  };
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The outcome is held outside getUpdates and would otherwise carry over from the row before,
    // hiding a path that records none.
    ResetOutcomeForTesting();
    const std::string program = ProgramFile("26.43.5829");
    config::InstallerVersion = kShipped;
    CheckPolicy policy;
    policy.updates_enabled = c.updates_enabled;
    policy.version_prefix = c.prefix;
    policy.report_only = c.report_only;
    // The row has no field for the unusable restriction; it is cut out of the expected text
    // instead. The colon and space matter: "updates turned off by policy" does not match and
    // leaves the restriction empty, which selects the plain outcome.
    if (c.outcome.starts_with("updates turned off: ")) {
      const std::string prefix = "updates turned off: ", versions = " (installed 26.43.5829)";
      // Drops the 20 characters in front and the 23 of the installed version behind, leaving the
      // part from "policy TargetVersionPrefix" to the closing quote of "26.x".
      policy.unusable_restriction = c.outcome.substr(prefix.size(), c.outcome.size() - prefix.size() - versions.size());
    }
    // Captured to keep the test's output quiet; the text is dropped below. Standard error needs no
    // capture, as these runs are not verbose and show no box.
    testing::internal::CaptureStdout();
    getUpdates(
        false, program, [](const DesktopInstallerApp&, bool) {},
        [&](const channels::EnvConfigItem&) {
          return ManifestAnswer(c.manifest_error, c.apps);
        },
        policy);
    testing::internal::GetCapturedStdout();
    const Outcome outcome = FinalOutcome();
    // The hand-over callback does nothing, so no outcome is recorded and FinalOutcome falls back
    // to "ended early" with the versions noted on the way. That also shows both were noted.
    if (c.outcome.empty()) {
      EXPECT_EQ(outcome.text, "ended early (offered 27.4.0, installed 26.43.5829)")
          << "a hand-over records nothing itself";
    } else {
      EXPECT_EQ(outcome.text, c.outcome);
      EXPECT_EQ(outcome.kind, c.kind);
      EXPECT_EQ(outcome.type, c.type);
    }
    std::remove(program.c_str());
  }
  // Keeps the last row's state from reaching tests that run later in the same process.
  ResetOutcomeForTesting();
}

// A per-machine package that an unelevated run did not start, in the user's
// real record: the next unelevated run offered the same package from the same
// installed version ends at once with the same outcome and hands nothing over
// (nothing is downloaded); anything else starts afresh.
TEST(UpdateCheckOutcome, ARefusedPerMachinePackageIsNotHandedOverAgain) {
  channels::Init();
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / "qx_update_check_refusal_test";
  // Clears a record left by an aborted run, which could otherwise add refusals that this test did
  // not make.
  fs::remove_all(folder);
  fs::create_directories(folder);
  const std::unique_ptr<InstallStartStore> store = UserInstallStartStore(folder.string());
  {
    // Lives in a block of its own, so the runs below learn of the refusal through the store and
    // not from this object.
    InstallHistory refusing_run(*store, [] { return std::int64_t{1765900000}; });
    // RecordRefusal is not given the installed version; the history is told it here first, as
    // ReadOwnVersion does in a real run.
    refusing_run.CheckEarlierStart("26.43.5829");
    refusing_run.RecordRefusal("27.4.0", "/cache/quarix-apps-installers/p.msi", "c2hhNTEy", kRefusedPerMachine);
  }
  const std::string url = "https://example.test/p.msi";
  DesktopInstallerApp republished = Msi("27.4.0", url);
  // Same version and address, another hash: the refusal is tied to the package's content, so a
  // republished 27.4.0 gets a new try.
  republished.MsiSha512 = "b3RoZXI=";
  struct RefusalCase {
    const char* name;
    std::string installed;
    DesktopInstallerApp offered;
    bool elevated;
    bool handed_over;
  } cases[] = {
      {"same package, same installed version", "26.43.5829", Msi("27.4.0", url), false, false},
      {"an elevated run may install it", "26.43.5829", Msi("27.4.0", url), true, true},
      {"the package republished", "26.43.5829", republished, false, true},
      {"another version offered", "26.43.5829", Msi("27.5.0", url), false, true},
      {"another version installed", "26.44.0", Msi("27.4.0", url), false, true},
  };
  // The rows share one record and run in order. The row with another installed version stands
  // last, so those before it meet the record under the same installed version as the refusal.
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetOutcomeForTesting();
    // The installed version reaches the history by the real path: getUpdates reads it from this
    // file and passes it to CheckEarlierStart.
    const std::string program = ProgramFile(c.installed);
    config::InstallerVersion = kShipped;
    // A new history for each row, as in a new run, with a clock 60 later than that of the refusing
    // run.
    InstallHistory history(*store, [] { return std::int64_t{1765900060}; });
    CheckPolicy policy;
    policy.history = &history;
    // Set from the row and not asked of the process, so the result does not depend on the rights
    // the tests run with.
    policy.elevated = c.elevated;
    // A count and not a flag, so that a second hand-over would fail too.
    int handed_over = 0;
    testing::internal::CaptureStdout();
    getUpdates(
        false, program, [&](const DesktopInstallerApp&, bool) { ++handed_over; },
        [&](const channels::EnvConfigItem&) { return ManifestAnswer(nullptr, {c.offered}); }, policy);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(handed_over, c.handed_over ? 1 : 0);
    const Outcome outcome = FinalOutcome();
    if (c.handed_over) {
      EXPECT_EQ(outcome.text, "ended early (offered " + c.offered.AppVersion + ", installed " + c.installed + ")")
          << "a hand-over records nothing itself";
    } else {
      EXPECT_EQ(outcome.text, "installer not started for 27.4.0: the package installs per machine and this run is "
                              "not elevated (installed 26.43.5829)");
      // Classed as an install that did not take effect, and logged as an error, although this run
      // started nothing: the user is still without the update.
      EXPECT_EQ(outcome.kind, OutcomeClass::kInstallNotEffective);
      EXPECT_EQ(outcome.type, runlog::EventType::kError);
    }
    std::remove(program.c_str());
  }
  ResetOutcomeForTesting();
  fs::remove_all(folder);
}

}  // namespace
}  // namespace updater
