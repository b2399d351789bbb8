// The mirror list of the policy: which entries are taken, which are noted as
// ignored, and which make the policy refuse the whole list.
#include "installer_utils/mirror_list.h"

#include <gtest/gtest.h>

#include <utility>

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

// A user or password in any entry's authority, whatever the scheme and
// whether or not the entry could be used, would reach the log.
TEST(ParseMirrorList, CredentialsInAnAuthorityAreFlagged) {
  struct Case {
    const char* text;
    bool credentials;
  } cases[] = {
      {"", false},
      {"https://mirror.corp.example/quarix/;\\\\fs\\pkgs\\", false},
      {"\\\\fs\\q; https://alice:s3cret@m.example/q/", true},
      {"https://u@m/", true},
      {"ftp://user@m/", true},
      {"  HTTP://u:p@m:8080", true},
      {"https://m/a@b.msi", false},
      {"https://m/?who=a@b", false},
      {"https://m/#a@b", false},
      {"\\\\fs\\a@b", false},
      {"/srv/x://u@h/", false},
      {"C:\\x://u@h", false},
      {"relative@dir", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseMirrorList(c.text, W).names_credentials, c.credentials);
    EXPECT_EQ(ParseMirrorList(c.text, P).names_credentials, c.credentials);
  }
}

}  // namespace
}  // namespace installer_utils
