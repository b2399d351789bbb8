// The place of a package in each mirror: which file names never reach a
// mirror.
#include "installer_utils/package_mirrors.h"

#include <gtest/gtest.h>

#include "tracking/http_error.h"

namespace installer_utils {
namespace {

// Table-driven checks of three functions: MirrorFile, which joins a package name to a mirror's
// location or refuses it, MirrorFailureCause, which turns an error into a short text, and
// SourceFromVendorAfter, which builds the source text from earlier failures. Each table row runs
// under SCOPED_TRACE, so a failing check names its row.
constexpr PathStyle W = PathStyle::kWindows;
constexpr PathStyle P = PathStyle::kPosix;
constexpr PackageMirror::Kind kUrl = PackageMirror::Kind::kUrl;
constexpr PackageMirror::Kind kFolder = PackageMirror::Kind::kFolder;

TEST(MirrorFile, ThePackageNameStaysInsideTheMirror) {
  // The web and POSIX locations end in a slash and the share does not, yet the expected paths have
  // exactly one separator before the name in each case.
  const PackageMirror web{kUrl, "https://m.example/quarix/"};
  const PackageMirror share{kFolder, "\\\\fs\\packages\\quarix"};
  const PackageMirror posix{kFolder, "/srv/mirror/"};
  struct Case {
    const char* name;
    // Names are percent-encoded here only: the two UTF-8 bytes C3 A9 become %C3%A9, "+" becomes
    // %2B and a space %20, while both folder columns keep the name as it is.
    const char* url;    // "" when no lookup may happen
    const char* share;  // Windows folder
    const char* posix;
  } cases[] = {
      {"setup.msi", "https://m.example/quarix/setup.msi", "\\\\fs\\packages\\quarix\\setup.msi",
       "/srv/mirror/setup.msi"},
      {"Quarix VDI 27.4.msi", "https://m.example/quarix/Quarix%20VDI%2027.4.msi",
       "\\\\fs\\packages\\quarix\\Quarix VDI 27.4.msi", "/srv/mirror/Quarix VDI 27.4.msi"},
      {"caf\xC3\xA9+1.msi", "https://m.example/quarix/caf%C3%A9%2B1.msi", "\\\\fs\\packages\\quarix\\caf\xC3\xA9+1.msi",
       "/srv/mirror/caf\xC3\xA9+1.msi"},
      {"..", "", "", ""},
      {".", "", "", ""},
      {"", "", "", ""},
      {"a/b.msi", "", "", ""},
      {"a\\b.msi", "", "", ""},
      {"..%2Fx.msi", "", "", ""},
      {"%2e%2e", "", "", ""},
      {"x%5Cy.msi", "", "", ""},
      {"C:x.msi", "", "", ""},
      {"NUL.msi", "", "", ""},
      {"com1", "", "", ""},
      {"setup.msi.", "", "", ""},
  };
  // A refused name is refused by all three mirrors: "NUL.msi", "C:x.msi" and "a\b.msi" give
  // nothing under the POSIX style too, and an encoded separator such as %2F counts even for a
  // folder.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto url = MirrorFile(web, c.name, W);
    const auto in_share = MirrorFile(share, c.name, W);
    const auto in_posix = MirrorFile(posix, c.name, P);
    // An empty result is compared as "", so one check covers both the refused rows and the exact
    // location.
    EXPECT_EQ(url ? url->location : "", c.url);
    EXPECT_EQ(in_share ? in_share->location : "", c.share);
    EXPECT_EQ(in_posix ? in_posix->location : "", c.posix);
    // A refused name leaves the optional empty, so there is no kind to read.
    if (url) {
      EXPECT_EQ(url->kind, PackageLocation::Kind::kMirrorUrl);
    }
    if (in_share) {
      EXPECT_EQ(in_share->kind, PackageLocation::Kind::kMirrorFolder);
    }
  }
}

TEST(MirrorFailureCause, ShortCausesForTheLog) {
  // 404 and 410 share one cause; 403 keeps its number in the text.
  EXPECT_EQ(MirrorFailureCause(tracking::NewHTTPError(404, base::NewError("x"))), "not found");
  EXPECT_EQ(MirrorFailureCause(tracking::NewHTTPError(410, base::NewError("x"))), "not found");
  EXPECT_EQ(MirrorFailureCause(tracking::NewHTTPError(403, base::NewError("x"))), "server returned 403");
  // The cause comes from the wrapped error, so the added "open x" text does not reach the log.
  EXPECT_EQ(MirrorFailureCause(base::WrapWithText(errNotInFolder, "open x: No such file")), "not found");
  EXPECT_EQ(MirrorFailureCause(errHashMismatch), "digest mismatch");
  EXPECT_EQ(MirrorFailureCause(base::Wrapf("x", errBadContentLength)), "size mismatch");
  // A transient error is "unreachable" only when it wraps no more specific cause; the next check
  // wraps errTooSlow the same way and expects that cause to win.
  EXPECT_EQ(MirrorFailureCause(newTransientDownloadError(base::NewError("connection refused"))), "unreachable");
  // A transfer ended at the time bound is no unreachable mirror.
  EXPECT_EQ(MirrorFailureCause(newTransientDownloadError(base::Wrapf("download failed", errTooSlow))), "too slow");
}

// The vendor's package names the mirrors that failed before it, at most
// three, so that the outcome line stays short however long the list is.
TEST(SourceFromVendorAfter, NamesAtMostThreeMirrorFailures) {
  const std::vector<std::string> failures = {"mirror https://m1/: too slow", "mirror \\\\srv\\share: not found",
                                             "mirror https://m3/: unreachable", "mirror https://m4/: not found",
                                             "mirror D:\\pkgs: not readable"};
  struct {
    std::size_t failed;
    std::string source;
  } cases[] = {
      {0, kSourceDownloaded},
      {1, "downloaded from the vendor after mirror https://m1/: too slow"},
      {3, "downloaded from the vendor after mirror https://m1/: too slow; mirror \\\\srv\\share: not found; "
          "mirror https://m3/: unreachable"},
      {5, "downloaded from the vendor after mirror https://m1/: too slow; mirror \\\\srv\\share: not found; "
          "mirror https://m3/: unreachable; and 2 more"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failed);
    // Passes the first `failed` entries: with 5, three are named and 5 - 3 = 2 are counted as "and
    // 2 more"; with 3 there is no such tail, and with 0 the plain kSourceDownloaded remains.
    EXPECT_EQ(SourceFromVendorAfter({failures.begin(), failures.begin() + static_cast<long>(c.failed)}), c.source);
  }
}

}  // namespace
}  // namespace installer_utils
