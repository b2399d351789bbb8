/*
 * Turns the bytes of messages.json files into maps from message key to pattern, and patterns plus
 * parameters into display text. loadCatalogs walks a MemoryTree and hands each folder's file to
 * parseCatalog; a caller can pass the result to installCatalogs, which replaces the one
 * process-wide set that catalogs() exposes. Message finds a pattern by locale and key, then fills
 * its placeholders. The installed set has no lock, so installing must be over before other threads
 * read it.
 */
#include "i18n/catalog.h"

#include <nlohmann/json.hpp>

#include "i18n/embedded_files.h"

#include <algorithm>
#include <variant>
#include <vector>

namespace i18n {
namespace {

using Json = nlohmann::ordered_json;

// The size check has to come first: std::equal reads as many characters of b as a has.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

// A JSON null reads as empty text, as a missing "defaultMessage" does.
std::optional<std::string> textOf(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return std::string();
  return std::nullopt;
}

// The "defaultMessage" member of an entry object, matched without regard to
// letter case; when several spellings occur the last one wins.
std::optional<std::string> defaultMessageOf(const Json& entry) {
  // Starts as empty text, not as nothing, so an object without the member still gets its key, with
  // an empty pattern.
  std::optional<std::string> message = std::string();
  for (const auto& [name, value] : entry.items()) {
    // A later spelling overrides even with nothing: a text followed by a "DefaultMessage" of 7
    // leaves the entry without a pattern. ordered_json iterates in insertion order; a sorted
    // object would make the last name in the alphabet win instead.
    if (equalsIgnoringCase(name, "defaultMessage")) message = textOf(value);
  }
  return message;
}

std::optional<std::string> patternOf(const Json& entry) {
  if (std::optional<std::string> text = textOf(entry)) return text;
  if (entry.is_object()) return defaultMessageOf(entry);
  return std::nullopt;
}

std::string textForm(const checklist::ParamValue& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
  return std::get<std::string>(value);
}

// The parameter named by the placeholder body "name" or "name, number".
const checklist::ParamValue* parameterFor(std::string_view body, const checklist::ParamMap& params) {
  constexpr std::string_view kNumberSuffix = ", number";
  // Strictly longer, so that a body of just ", number" is not cut down to an empty name.
  if (body.size() > kNumberSuffix.size() && body.ends_with(kNumberSuffix)) {
    body.remove_suffix(kNumberSuffix.size());
  }
  auto it = params.find(std::string(body));
  return it == params.end() ? nullptr : &it->second;
}

Catalogs& installedCatalogs() {
  static Catalogs loaded;
  return loaded;
}

}  // namespace

std::optional<Catalog> parseCatalog(std::string_view bytes) {
  Json document;
  try {
    document = Json::parse(bytes.begin(), bytes.end());
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  if (!document.is_object()) return std::nullopt;
  Catalog catalog;
  for (const auto& [key, entry] : document.items()) {
    // An entry of the wrong kind loses only its own key, so a lookup can still find that key in
    // the default catalog.
    if (std::optional<std::string> pattern = patternOf(entry)) catalog[key] = std::move(*pattern);
  }
  return catalog;
}

Catalogs loadCatalogs(const MemoryTree& tree) {
  Catalogs loaded;
  std::vector<TreeEntry> entries;
  if (tree.List(".", entries)) return loaded;
  for (const TreeEntry& entry : entries) {
    if (!entry.isFolder) continue;
    std::string bytes;
    if (tree.Read(entry.name + "/messages.json", bytes)) continue;
    if (std::optional<Catalog> catalog = parseCatalog(bytes)) loaded[entry.name] = std::move(*catalog);
  }
  return loaded;
}

std::string catalogFolder(std::string_view locale) {
  if (locale == "en-US") return std::string(kDefaultCatalogFolder);
  std::string folder(locale);
  std::replace(folder.begin(), folder.end(), '-', '_');
  return folder;
}

std::string lookupPattern(const Catalogs& catalogs, std::string_view locale, std::string_view key) {
  std::string wanted(key);
  for (const std::string& folder : {catalogFolder(locale), std::string(kDefaultCatalogFolder)}) {
    auto catalog = catalogs.find(folder);
    if (catalog == catalogs.end()) continue;
    auto entry = catalog->second.find(wanted);
    // An empty pattern is a hit too, so a locale's empty text hides the default one.
    if (entry != catalog->second.end()) return entry->second;
  }
  return wanted;
}

std::string renderPattern(std::string_view pattern, const checklist::OptionalParams& params) {
  if (!params || params->empty()) return std::string(pattern);
  std::string out;
  out.reserve(pattern.size());
  std::size_t pos = 0;
  while (pos < pattern.size()) {
    std::size_t open = pattern.find('{', pos);
    // Without an opening brace, close becomes npos as well, so the one check below ends the scan
    // for either missing brace.
    std::size_t close = open == std::string_view::npos ? open : pattern.find('}', open + 1);
    if (close == std::string_view::npos) break;
    out.append(pattern, pos, open - pos);
    // For "{{a}}" with a = 1 the first body is "{a", which is unknown, so one brace is kept and
    // the scan resumes at 1. The body "a" then gives 1, and the tail "}" completes "{1}".
    const checklist::ParamValue* value = parameterFor(pattern.substr(open + 1, close - open - 1), *params);
    if (value == nullptr) {
      // Not a placeholder of ours: keep the brace and look for one starting later.
      out += '{';
      pos = open + 1;
      continue;
    }
    out += textForm(*value);
    pos = close + 1;
  }
  out.append(pattern.substr(std::min(pos, pattern.size())));
  return out;
}

std::string Message(const Catalogs& catalogs, std::string_view locale, std::string_view key,
                    const checklist::OptionalParams& params) {
  return renderPattern(lookupPattern(catalogs, locale, key), params);
}

const MemoryTree& embeddedCatalogTree() {
  static const MemoryTree tree = [] {
    std::map<std::string, std::string> files;
    for (const EmbeddedFile& file : embeddedCatalogFiles()) files.emplace(file.path, file.bytes);
    return MemoryTree(std::move(files));
  }();
  return tree;
}

const Catalogs& catalogs() { return installedCatalogs(); }

void installCatalogs(Catalogs loaded) { installedCatalogs() = std::move(loaded); }

}  // namespace i18n
