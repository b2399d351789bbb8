// The mirror list of the policy and the place of a package in each mirror:
// which entries are taken, and which file names never reach a mirror.
#include "installer_utils/package_mirrors.h"

#include <gtest/gtest.h>

#include "tracking/http_error.h"

namespace installer_utils {
namespace {

constexpr PathStyle W = PathStyle::kWindows;
constexpr PathStyle P = PathStyle::kPosix;
constexpr PackageMirror::Kind kUrl = PackageMirror::Kind::kUrl;
constexpr PackageMirror::Kind kFolder = PackageMirror::Kind::kFolder;

TEST(ParseMirrorList, EntriesInOrderAndTheUnusableNoted) {
  struct Case {
    const char* text;
    PathStyle style;
    std::vector<std::pair<PackageMirror::Kind, std::string>> mirrors;
    std::vector<std::string> ignored;
  } cases[] = {
      {"", W, {}, {}},
      {" ; ;", W, {}, {}},
      {"https://mirror.corp.example/quarix/; \\\\fileserver\\packages\\quarix\\ ;D:\\packages\\quarix",
       W,
       {{kUrl, "https://mirror.corp.example/quarix/"},
        {kFolder, "\\\\fileserver\\packages\\quarix\\"},
        {kFolder, "D:\\packages\\quarix"}},
       {}},
      {"http://10.0.0.5:8080/q;HTTPS://m.example", W, {{kUrl, "http://10.0.0.5:8080/q/"}, {kUrl, "HTTPS://m.example/"}},
       {}},
      {"\\\\corp.example\\dfs\\packages\\", W, {{kFolder, "\\\\corp.example\\dfs\\packages\\"}}, {}},
      {"/srv/mirror;relative\\dir;\\\\.\\PhysicalDrive0\\x;\\\\?\\C:\\x;\\\\server;C:x;ftp://m/;https://u:p@m/;"
       "https://m/?x=1;https://m/#f",
       W,
       {},
       {"/srv/mirror", "relative\\dir", "\\\\.\\PhysicalDrive0\\x", "\\\\?\\C:\\x", "\\\\server", "C:x", "ftp://m/",
        "https://u:p@m/", "https://m/?x=1", "https://m/#f"}},
      {"/srv/mirror/quarix;srv/rel;D:\\packages", P, {{kFolder, "/srv/mirror/quarix"}}, {"srv/rel", "D:\\packages"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MirrorList list = ParseMirrorList(c.text, c.style);
    std::vector<std::pair<PackageMirror::Kind, std::string>> got;
    for (const PackageMirror& mirror : list.mirrors) got.emplace_back(mirror.kind, mirror.location);
    EXPECT_EQ(got, c.mirrors);
    std::vector<std::string> notes;
    for (const std::string& entry : c.ignored) {
      notes.push_back("policy PackageMirrors entry " + entry +
                      " ignored: not an http or https URL without query, nor an absolute folder");
    }
    EXPECT_EQ(list.notes, notes);
  }
}

TEST(MirrorFile, ThePackageNameStaysInsideTheMirror) {
  const PackageMirror web{kUrl, "https://m.example/quarix/"};
  const PackageMirror share{kFolder, "\\\\fs\\packages\\quarix"};
  const PackageMirror posix{kFolder, "/srv/mirror/"};
  struct Case {
    const char* name;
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto url = MirrorFile(web, c.name, W);
    const auto in_share = MirrorFile(share, c.name, W);
    const auto in_posix = MirrorFile(posix, c.name, P);
    EXPECT_EQ(url ? url->location : "", c.url);
    EXPECT_EQ(in_share ? in_share->location : "", c.share);
    EXPECT_EQ(in_posix ? in_posix->location : "", c.posix);
    if (url) {
      EXPECT_EQ(url->kind, PackageSource::Kind::kMirrorUrl);
    }
    if (in_share) {
      EXPECT_EQ(in_share->kind, PackageSource::Kind::kMirrorFolder);
    }
  }
}

TEST(MirrorFailureCause, ShortCausesForTheLog) {
  EXPECT_EQ(MirrorFailureCause(tracking::NewHTTPError(404, base::NewError("x"))), "not found");
  EXPECT_EQ(MirrorFailureCause(tracking::NewHTTPError(410, base::NewError("x"))), "not found");
  EXPECT_EQ(MirrorFailureCause(tracking::NewHTTPError(403, base::NewError("x"))), "server returned 403");
  EXPECT_EQ(MirrorFailureCause(base::WrapWithText(errNotInFolder, "open x: No such file")), "not found");
  EXPECT_EQ(MirrorFailureCause(errHashMismatch), "digest mismatch");
  EXPECT_EQ(MirrorFailureCause(base::Wrapf("x", errBadContentLength)), "size mismatch");
  EXPECT_EQ(MirrorFailureCause(newTransientDownloadError(base::NewError("connection refused"))), "unreachable");
}

}  // namespace
}  // namespace installer_utils
