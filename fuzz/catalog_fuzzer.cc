// Catalog parsing and message rendering on arbitrary bytes. Invariants: an
// accepted catalog holds exactly the JSON texts of its top-level keys; a
// lookup finds each key's pattern; rendering leaves text without
// placeholders alone, replaces each placeholder once and never scans an
// inserted value again.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "fuzz/fuzz_support.h"
#include "i18n/catalog.h"

namespace {

// `text` with every occurrence of `from` replaced by `to`, left to right.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  for (std::size_t pos = 0;;) {
    std::size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) return out.append(text.substr(pos));
    out.append(text.substr(pos, hit - pos)).append(to);
    pos = hit + from.size();
  }
}

void CheckRendering(std::string_view pattern) {
  fuzz::Check(i18n::renderPattern(pattern, std::nullopt) == pattern, "no parameters leave a pattern alone",
              pattern);
  fuzz::Check(i18n::renderPattern(pattern, checklist::ParamMap{}) == pattern, "an empty map leaves a pattern alone",
              pattern);
  // A value that spells its own placeholder: were it scanned again, or a
  // placeholder cut wrongly, the output would differ.
  checklist::ParamMap self{{"n", std::string("{n}")}};
  fuzz::Check(i18n::renderPattern(pattern, self) == ReplaceAll(pattern, "{n, number}", "{n}"),
              "each placeholder is replaced once by its value", pattern);
  checklist::ParamMap number{{"n", std::int64_t{-7}}, {"name", std::string("}{")}};
  std::string rendered = i18n::renderPattern(pattern, number);
  if (pattern.find('{') == std::string_view::npos) {
    fuzz::Check(rendered == pattern, "a pattern without braces is left alone", pattern);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes = fuzz::AsText(data, size);
  CheckRendering(bytes);

  std::optional<i18n::Catalog> catalog = i18n::parseCatalog(bytes);
  nlohmann::json document = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  fuzz::Check(catalog.has_value() == document.is_object(), "a catalog is any JSON object", bytes);
  if (!catalog) return 0;
  for (const auto& [key, entry] : document.items()) {
    if (entry.is_string()) {
      fuzz::Check(catalog->count(key) == 1 && catalog->at(key) == entry.get<std::string>(),
                  "a text entry is its own pattern", bytes);
    }
  }
  for (const auto& [key, pattern] : *catalog) {
    fuzz::Check(document.contains(key), "every catalog key is a key of the document", bytes);
  }

  i18n::Catalogs catalogs{{std::string(i18n::kDefaultCatalogFolder), *catalog}};
  for (const auto& [key, pattern] : *catalog) {
    fuzz::Check(i18n::lookupPattern(catalogs, "fr-FR", key) == pattern, "a lookup finds the default pattern",
                bytes);
    (void)i18n::Message(catalogs, "en-US", key, checklist::ParamMap{{"n", std::int64_t{1}}});
    CheckRendering(pattern);
  }
  std::string missing = "\x01missing" + std::string(bytes.substr(0, 8));
  if (!catalog->count(missing)) {
    fuzz::Check(i18n::lookupPattern(catalogs, "en-US", missing) == missing, "a missing key is its own pattern",
                bytes);
  }
  return 0;
}
