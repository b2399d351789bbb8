// Checks the catalogs compiled into this executable: the tree's shape, that
// every catalog parses, and that all carry the same keys and placeholders.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "i18n/catalog.h"
#include "i18n/i18n.h"
#include "i18n/locale.h"

namespace i18n {
namespace {

using Placeholders = std::multiset<std::string>;

// Every message key with the bodies of its placeholders.
const std::map<std::string, Placeholders>& expectedKeys() {
  // Built on the first call and shared afterwards, so an iterator from one call can be compared
  // with end() from another.
  static const std::map<std::string, Placeholders> keys = [] {
    std::map<std::string, Placeholders> k;
    const std::string p = "desktopWindowsInstaller.";
    for (const char* name : {"a11y.installingApp", "a11y.pauseInstall", "a11y.resumeInstall",
                             "status.beginningInstall"}) {
      k[p + name] = {"appName"};
    }
    for (const char* name : {"action.install", "action.installAll", "action.open", "action.upgrade",
                             "apps.calendar.byline", "apps.quarix.byline", "home.loading", "index.title",
                             "window.title", "status.downloadIncomplete", "status.downloadPaused",
                             "status.downloadSaved", "status.fileOpenFailed", "status.installPaused",
                             "status.installed", "status.installingApp", "status.packageChanged",
                             "status.protocolLaunchFallback", "status.runningInstalledApp",
                             "status.startingApp", "status.startingAppIdentity", "status.uninstalling",
                             "status.verifyFailed", "status.waitingForDownload", "webview2.errorTitle",
                             "webview2.runtimeInstallFailed"}) {
      // Creates the key with an empty set, which demands that the text has no placeholders at all.
      k[p + name] = {};
    }
    for (const char* name : {"appList.loadFailed", "status.downloadFailed", "status.installError",
                             "status.launchFailed", "status.launchFailedNoIdentity"}) {
      k[p + name] = {"error"};
    }
    for (const char* name : {"status.appNotReady", "status.downloadInterrupted", "status.installRetrying"}) {
      k[p + name] = {"seconds"};
    }
    k[p + "status.downloadFailedHttp"] = {"statusCode"};
    // Bodies are compared as written, suffix included: a translation with "{total}" in place of
    // "{total, number}" fails here, although renderPattern would fill it.
    k[p + "status.downloadProgress"] = {"downloaded, number", "total, number"};
    k[p + "status.installingPackage"] = {"packageName"};
    k[p + "status.lookingForApp"] = {"exeName"};
    k[p + "status.openedUri"] = {"uri"};
    k[p + "status.openedUriIdentity"] = {"uri"};
    k[p + "status.waitingForExit"] = {"pid"};
    return k;
  }();
  return keys;
}

// A multiset makes a placeholder used twice count twice, while the order, which a translation may
// change, does not matter.
Placeholders placeholdersOf(const std::string& pattern) {
  Placeholders found;
  for (std::size_t open = pattern.find('{'); open != std::string::npos; open = pattern.find('{', open + 1)) {
    // Stopping at either kind of brace lets the inner one win: in "{{a}}" the first brace meets
    // another "{" and is passed over, the second meets "}" and yields "a". An opening brace that
    // is never closed adds nothing.
    std::size_t close = pattern.find_first_of("{}", open + 1);
    if (close != std::string::npos && pattern[close] == '}') found.insert(pattern.substr(open + 1, close - open - 1));
  }
  return found;
}

// Derived from supportedLocales through catalogFolder, so a newly supported locale needs its own
// folder of messages before these tests pass.
std::vector<std::string> expectedFolders() {
  std::vector<std::string> folders;
  for (std::string_view locale : supportedLocales) folders.push_back(catalogFolder(locale));
  return folders;
}

TEST(EmbeddedCatalogsTest, TreeHoldsOneMessagesFilePerSupportedLocale) {
  // The groups of the table hold 4, 26, 5, 3 and 7 keys, 45 in all. A name listed twice would
  // overwrite its first entry and show up here as a lower count, so this number has to change
  // together with the table.
  ASSERT_EQ(expectedKeys().size(), 45u);
  const MemoryTree& tree = embeddedCatalogTree();
  std::vector<TreeEntry> root;
  ASSERT_EQ(tree.List(".", root), nullptr);
  std::set<std::string> names;
  for (const TreeEntry& entry : root) {
    EXPECT_TRUE(entry.isFolder) << entry.name;
    names.insert(entry.name);
  }
  std::vector<std::string> wanted = expectedFolders();
  // Set equality works in both directions: a supported locale without a folder fails, and so does
  // a folder that belongs to no supported locale.
  EXPECT_EQ(names, std::set<std::string>(wanted.begin(), wanted.end()));
  for (const std::string& folder : wanted) {
    std::vector<TreeEntry> inside;
    ASSERT_EQ(tree.List(folder, inside), nullptr) << folder;
    // The exact list also rejects any further file that ends up in a locale's folder.
    EXPECT_EQ(inside, (std::vector<TreeEntry>{{"messages.json", false}})) << folder;
  }
}

TEST(EmbeddedCatalogsTest, EveryCatalogParsesWithTheSameKeysAndPlaceholders) {
  Catalogs loaded = loadCatalogs(embeddedCatalogTree());
  for (const std::string& folder : expectedFolders()) {
    auto catalog = loaded.find(folder);
    // This has to be fatal, because the loop below dereferences the iterator, which end() does not
    // allow.
    ASSERT_NE(catalog, loaded.end()) << folder << " is missing or does not parse";
    std::set<std::string> keys;
    for (const auto& [key, pattern] : catalog->second) {
      keys.insert(key);
      auto expected = expectedKeys().find(key);
      // An extra key is skipped here and reported by the set comparison after the loop, which
      // catches missing keys as well.
      if (expected == expectedKeys().end()) continue;
      // An empty pattern would parse, and lookupPattern would return it without falling back to
      // "default", leaving a blank message.
      EXPECT_FALSE(pattern.empty()) << folder << " " << key;
      EXPECT_EQ(placeholdersOf(pattern), expected->second) << folder << " " << key << ": " << pattern;
    }
    std::set<std::string> wanted;
    for (const auto& [key, placeholders] : expectedKeys()) wanted.insert(key);
    EXPECT_EQ(keys, wanted) << folder;
  }
}

TEST(EmbeddedCatalogsTest, DefaultCatalogHoldsTheUsEnglishTexts) {
  // This form of Message is given no catalogs, so Init has to fill the installed ones first; they
  // are empty before that.
  Init();
  const std::string p = "desktopWindowsInstaller.status.";
  using checklist::ParamMap;
  struct Case {
    std::string key;
    checklist::OptionalParams params;
    std::string text;
  };
  const Case cases[] = {
      {"downloadProgress", ParamMap{{"downloaded", 3}, {"total", 10}}, "Downloaded 3/10MB"},
      {"downloadSaved", std::nullopt, "Download saved"},
      {"downloadFailed", ParamMap{{"error", std::string("unexpected EOF")}}, "Download failed: unexpected EOF"},
      {"downloadFailedHttp", ParamMap{{"statusCode", 503}}, "Download failed: server returned 503"},
      {"fileOpenFailed", std::nullopt, "Could not open file for writing"},
      {"downloadIncomplete", std::nullopt, "Download incomplete"},
      {"verifyFailed", std::nullopt, "Failed to verify file integrity"},
      {"downloadInterrupted", ParamMap{{"seconds", 15}}, "Download interrupted; retrying in 15s\u2026"},
      {"downloadPaused", std::nullopt, "Download paused"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Message("en-US", p + c.key, c.params), c.text) << c.key;
    // A locale without a folder of its own, even one differing only in case, reads "default".
    EXPECT_EQ(Message("EN-us", p + c.key, c.params), c.text) << c.key;
  }
  // The progress line of every locale has both numbers filled in.
  for (std::string_view locale : supportedLocales) {
    std::string line = Message(std::string(locale), p + "downloadProgress", ParamMap{{"downloaded", 3}, {"total", 10}});
    // A brace left in the line means a placeholder was not filled. The two numbers are searched
    // for separately, since wording and order may differ between locales, and "3" does not occur
    // in "10", so neither value can satisfy the check for the other.
    EXPECT_EQ(line.find('{'), std::string::npos) << locale << ": " << line;
    EXPECT_NE(line.find('3'), std::string::npos) << locale << ": " << line;
    EXPECT_NE(line.find("10"), std::string::npos) << locale << ": " << line;
  }
}

// Translations whose wording was wrong: a failed check read as a check that
// could not run, an interruption as a final stop, a missing article, a
// missing blank before a unit, a capitalised common noun.
TEST(EmbeddedCatalogsTest, CorrectedTranslations) {
  // Called here too, so that this test can be run alone; in a full run Init is therefore called
  // more than once in the process.
  Init();
  const std::string p = "desktopWindowsInstaller.";
  using checklist::ParamMap;
  struct Case {
    std::string locale;
    std::string key;
    checklist::OptionalParams params;
    std::string text;
  };
  const Case cases[] = {
      {"de-DE", "status.verifyFailed", std::nullopt, "Integrit\u00e4tspr\u00fcfung der Datei fehlgeschlagen"},
      {"fr-FR", "status.verifyFailed", std::nullopt,
       "\u00c9chec de la v\u00e9rification de l\u2019int\u00e9grit\u00e9 du fichier"},
      {"it-IT", "status.verifyFailed", std::nullopt, "Verifica dell'integrit\u00e0 del file non riuscita"},
      {"pt-BR", "status.verifyFailed", std::nullopt, "Falha na verifica\u00e7\u00e3o da integridade do arquivo"},
      {"es-ES", "status.verifyFailed", std::nullopt, "Error al verificar la integridad del archivo"},
      {"es-LA", "status.verifyFailed", std::nullopt, "Fall\u00f3 la verificaci\u00f3n de integridad del archivo"},
      {"zh-CN", "status.verifyFailed", std::nullopt, "\u6587\u4ef6\u5b8c\u6574\u6027\u9a8c\u8bc1\u5931\u8d25"},
      {"zh-TW", "status.verifyFailed", std::nullopt, "\u6a94\u6848\u5b8c\u6574\u6027\u9a57\u8b49\u5931\u6557"},
      {"he-IL", "status.downloadInterrupted", ParamMap{{"seconds", 5}},
       "\u05d4\u05d4\u05d5\u05e8\u05d3\u05d4 \u05e0\u05e7\u05d8\u05e2\u05d4; "
       "\u05e0\u05d9\u05e1\u05d9\u05d5\u05df \u05d7\u05d5\u05d6\u05e8 \u05d1\u05e2\u05d5\u05d3 5 "
       "\u05e9\u05e0\u05d9\u05d5\u05ea\u2026"},
      {"he-IL", "status.installRetrying", ParamMap{{"seconds", 5}},
       "\u05d4\u05d4\u05ea\u05e7\u05e0\u05d4 \u05e0\u05e7\u05d8\u05e2\u05d4; "
       "\u05e0\u05d9\u05e1\u05d9\u05d5\u05df \u05d7\u05d5\u05d6\u05e8 \u05d1\u05e2\u05d5\u05d3 5 "
       "\u05e9\u05e0\u05d9\u05d5\u05ea\u2026"},
      {"de-DE", "status.fileOpenFailed", std::nullopt, "Die Datei konnte nicht zum Schreiben ge\u00f6ffnet werden"},
      {"nl-NL", "status.downloadFailedHttp", ParamMap{{"statusCode", 503}},
       "Downloaden mislukt: de server heeft 503 geretourneerd"},
      {"en-GB", "status.downloadProgress", ParamMap{{"downloaded", 3}, {"total", 10}}, "Downloaded 3/10 MB"},
      {"en-GB", "webview2.runtimeInstallFailed", std::nullopt,
       "Couldn't install the web runtime that the app needs. Please check your internet connection and try "
       "again."},
  };
  // A mismatch does not stop the loop, so one run reports every wrong translation with its locale
  // and key.
  for (const Case& c : cases) EXPECT_EQ(Message(c.locale, p + c.key, c.params), c.text) << c.locale << " " << c.key;
}

}  // namespace
}  // namespace i18n
