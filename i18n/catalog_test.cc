/*
 * Tests parsing, loading, lookup and rendering of catalogs, plus the MemoryTree beneath them, on a
 * small tree held in memory. fixtureTree supplies folders that load and folders that must be
 * dropped; the loading and lookup tests run loadCatalogs on it and inspect the result. Lookup and
 * rendering cases are tables checked with EXPECT, so one wrong row does not hide the later ones.
 * No test touches the installed catalogs, so they can run in any order.
 */
#include "i18n/catalog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace i18n {
namespace {

using checklist::OptionalParams;
using checklist::ParamMap;

// "default" mixes usable and unusable kinds of entry, de_DE and en_GB load, fr_FR holds an array,
// it_IT is not JSON, ja_JP lacks messages.json, and stray.json lies at the root. Adding a folder
// or a key here changes the counts and exact lists that the tests below compare.
MemoryTree fixtureTree() {
  return MemoryTree({
      {"default/messages.json", R"({
        "k.plain": {"defaultMessage": "Hello {name}", "description": "greeting"},
        "k.upper": {"DEFAULTMESSAGE": "Upper"},
        "k.noMessage": {"description": "an object without the message"},
        "k.nullMessage": {"defaultMessage": null},
        "k.onlyDefault": {"defaultMessage": "Only in default"},
        "k.number": 5,
        "k.bool": true,
        "k.array": ["a"],
        "k.badMessage": {"defaultMessage": 7},
        "k.null": null,
        "k.text": "a plain text is taken as it is"
      })"},
      {"de_DE/messages.json", R"({"k.plain": "Hallo {name}", "k.upper": "", "k.null": null, "k.number": 1})"},
      {"en_GB/messages.json", R"({"k.plain": "Hello there {name}"})"},
      {"fr_FR/messages.json", R"(["k.plain", "Bonjour"])"},
      {"it_IT/messages.json", "not json at all"},
      {"ja_JP/readme.txt", "no messages.json here"},
      {"stray.json", R"({"k.plain": "a file at the root is no catalog"})"},
  });
}

TEST(CatalogTest, LoadsEveryFolderWhoseFileIsAJsonObject) {
  Catalogs loaded = loadCatalogs(fixtureTree());
  // Seven names sit at the root and three survive: one is a file, and three folders yield no JSON
  // object.
  ASSERT_EQ(loaded.size(), 3u);
  EXPECT_TRUE(loaded.count("default"));
  EXPECT_TRUE(loaded.count("de_DE"));
  EXPECT_TRUE(loaded.count("en_GB"));

  const Catalog& def = loaded["default"];
  // Seven of the eleven keys remain. k.number, k.bool, k.array and k.badMessage are dropped, while
  // a null or absent message stays as empty text.
  const Catalog expected = {
      {"k.plain", "Hello {name}"}, {"k.upper", "Upper"},  {"k.noMessage", ""},
      {"k.nullMessage", ""},       {"k.onlyDefault", "Only in default"},
      {"k.null", ""},              {"k.text", "a plain text is taken as it is"},
  };
  EXPECT_EQ(def, expected) << "numbers, booleans, arrays and non-text messages get no entry";
  EXPECT_EQ(loaded["de_DE"], (Catalog{{"k.plain", "Hallo {name}"}, {"k.upper", ""}, {"k.null", ""}}));
}

TEST(CatalogTest, ParseCatalogYieldsNothingForAnythingButAnObject) {
  // The inputs fail in two ways: "[]", "42" and their like parse but are no object, while others,
  // such as "{} trailing" with bytes after the document, make the parser throw, which parseCatalog
  // turns into nothing.
  for (const std::string bytes : {"", "[]", "\"text\"", "42", "null", "{", "{\"a\": }", "{} trailing", "\xff{}"}) {
    EXPECT_FALSE(parseCatalog(bytes).has_value()) << bytes;
  }
  std::optional<Catalog> empty = parseCatalog("  {}  ");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  // Of repeated names the last one counts, for keys and for message spellings.
  EXPECT_EQ(parseCatalog(R"({"a": "one", "a": "two"})"), (Catalog{{"a", "two"}}));
  EXPECT_EQ(parseCatalog(R"({"a": {"defaultMessage": "one", "DefaultMessage": "two"}})"), (Catalog{{"a", "two"}}));
}

TEST(CatalogTest, RootThatCannotBeListedGivesNoCatalogs) {
  EXPECT_TRUE(loadCatalogs(MemoryTree()).empty());
  Catalogs none;
  // With no catalogs at all, not even "default", the key itself comes back.
  EXPECT_EQ(Message(none, "de-DE", "desktopWindowsInstaller.status.downloadSaved", std::nullopt),
            "desktopWindowsInstaller.status.downloadSaved");
}

struct LookupCase {
  std::string locale;
  std::string key;
  std::string pattern;
};

// k.number is a number in both catalogs and so has no entry in either, which is why its key is
// returned. "EN-us" becomes the folder "EN_us", which does not exist, so it reaches "default" by
// fallback and not by the en-US rule.
TEST(CatalogTest, LookupFallsBackToDefaultThenToTheKey) {
  Catalogs loaded = loadCatalogs(fixtureTree());
  const LookupCase cases[] = {
      {"en-US", "k.plain", "Hello {name}"},
      {"en-GB", "k.plain", "Hello there {name}"},
      {"de-DE", "k.plain", "Hallo {name}"},
      {"de-DE", "k.onlyDefault", "Only in default"},
      {"de-DE", "k.upper", ""},                       // present but empty: no fallback
      {"de-DE", "k.null", ""},
      {"de-DE", "k.number", "k.number"},              // wrong kind everywhere: the key
      {"fr-FR", "k.plain", "Hello {name}"},           // an array file drops the locale
      {"it-IT", "k.plain", "Hello {name}"},           // so does one that is not JSON
      {"ja-JP", "k.plain", "Hello {name}"},           // and a folder without messages.json
      {"EN-us", "k.plain", "Hello {name}"},
      {"en-us", "k.plain", "Hello {name}"},
      {"de_DE", "k.plain", "Hallo {name}"},           // the folder name itself also finds it
      {"stray.json", "k.plain", "Hello {name}"},
      {"default", "k.plain", "Hello {name}"},
      {"de-DE", "k.nowhere", "k.nowhere"},
      {"", "k.nowhere", "k.nowhere"},
  };
  for (const LookupCase& c : cases) {
    EXPECT_EQ(lookupPattern(loaded, c.locale, c.key), c.pattern) << c.locale << " " << c.key;
  }
}

// Only the exact spelling "en-US" maps to "default"; letter case is kept, so "EN-US" gives
// "EN_US".
TEST(CatalogTest, CatalogFolderOfALocale) {
  EXPECT_EQ(catalogFolder("en-US"), "default");
  EXPECT_EQ(catalogFolder("en-GB"), "en_GB");
  EXPECT_EQ(catalogFolder("zh-TW"), "zh_TW");
  EXPECT_EQ(catalogFolder("pseudo"), "pseudo");
  EXPECT_EQ(catalogFolder("EN-US"), "EN_US");
}

struct RenderCase {
  std::string pattern;
  OptionalParams params;
  std::string text;
};

// The rows left unfilled show how exact the match is: "{ a}" asks for a name with a leading blank,
// and "{a,number}" lacks the blank of the ", number" suffix, so its whole body is taken as the
// name.
TEST(RenderTest, FillsPlaceholdersThatHaveAParameter) {
  // The smallest 64-bit value has no positive counterpart, so formatting that negated first would
  // fail on it.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const RenderCase cases[] = {
      {"Download failed: server returned {statusCode}", ParamMap{{"statusCode", 503}},
       "Download failed: server returned 503"},
      {"Download interrupted; retrying in {seconds}s\u2026", ParamMap{{"seconds", 15}},
       "Download interrupted; retrying in 15s\u2026"},
      {"Downloaded {downloaded, number}/{total, number}MB", ParamMap{{"downloaded", 3}, {"total", 10}},
       "Downloaded 3/10MB"},
      {"Download failed: {error}", ParamMap{{"error", std::string("EOF")}}, "Download failed: EOF"},
      {"{a} and {a}", ParamMap{{"a", std::string("x")}}, "x and x"},
      {"{a} stays", ParamMap{{"b", 1}}, "{a} stays"},
      {"{n} {m}", ParamMap{{"n", -5}, {"m", kMin}}, "-5 -9223372036854775808"},
      {"{a}", std::nullopt, "{a}"},
      {"{a}", ParamMap{}, "{a}"},
      {"{{a}}", ParamMap{{"a", 1}}, "{1}"},
      {"{a", ParamMap{{"a", 1}}, "{a"},
      {"a}", ParamMap{{"a", 1}}, "a}"},
      {"{ a}", ParamMap{{"a", 1}}, "{ a}"},
      {"{a,number}", ParamMap{{"a", 1}}, "{a,number}"},
      {"{a, number}", ParamMap{{"a", std::string("text")}}, "text"},
      {"{a, plural}", ParamMap{{"a", 1}}, "{a, plural}"},
      {"", ParamMap{{"a", 1}}, ""},
      // Values are written as they stand, braces included, and are not scanned again.
      {"{error} at {where}", ParamMap{{"error", std::string("{where}")}, {"where", std::string("home")}},
       "{where} at home"},
      {"{a}{b}", ParamMap{{"a", std::string("{b}")}, {"b", std::string("{a}")}}, "{b}{a}"},
      {"Download failed: {error}", ParamMap{{"error", std::string("bad {")}}, "Download failed: bad {"},
  };
  for (const RenderCase& c : cases) {
    EXPECT_EQ(renderPattern(c.pattern, c.params), c.text) << c.pattern;
  }
}

// fr-FR has no catalog because its file is an array, so the default greeting is the one filled in.
TEST(RenderTest, MessageRendersThePatternOfTheLocale) {
  Catalogs loaded = loadCatalogs(fixtureTree());
  ParamMap name{{"name", std::string("Ada")}};
  EXPECT_EQ(Message(loaded, "de-DE", "k.plain", name), "Hallo Ada");
  EXPECT_EQ(Message(loaded, "fr-FR", "k.plain", name), "Hello Ada");
  EXPECT_EQ(Message(loaded, "de-DE", "k.nowhere", name), "k.nowhere");
}

// The fixture names only files; the folders follow from their paths and are expected in sorted
// order. List on a file and Read on a folder both report errNotExist.
TEST(MemoryTreeTest, ListsFoldersAndReadsFiles) {
  MemoryTree tree = fixtureTree();
  std::vector<TreeEntry> entries;
  ASSERT_EQ(tree.List(".", entries), nullptr);
  const std::vector<TreeEntry> root = {{"de_DE", true}, {"default", true}, {"en_GB", true}, {"fr_FR", true},
                                       {"it_IT", true}, {"ja_JP", true},   {"stray.json", false}};
  EXPECT_EQ(entries, root);
  // The vector still holds the seven root entries, so the comparison below passes only if List
  // replaces the contents and does not append.
  ASSERT_EQ(tree.List("ja_JP", entries), nullptr);
  EXPECT_EQ(entries, (std::vector<TreeEntry>{{"readme.txt", false}}));
  EXPECT_TRUE(base::Is(tree.List("nl_NL", entries), errNotExist()));
  EXPECT_TRUE(base::Is(tree.List("stray.json", entries), errNotExist()));

  std::string bytes;
  ASSERT_EQ(tree.Read("ja_JP/readme.txt", bytes), nullptr);
  EXPECT_EQ(bytes, "no messages.json here");
  EXPECT_TRUE(base::Is(tree.Read("ja_JP", bytes), errNotExist()));
  EXPECT_TRUE(base::Is(tree.Read("nl_NL/messages.json", bytes), errNotExist()));
}

}  // namespace
}  // namespace i18n
