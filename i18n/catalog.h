// Message catalogs: one per locale folder of the compiled-in catalog tree,
// each mapping a message key to its pattern, and the rendering of a pattern
// with its parameters.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "checklist/run_step.h"
#include "i18n/memory_tree.h"

namespace i18n {

using Catalog = std::map<std::string, std::string>;  // message key -> pattern
using Catalogs = std::map<std::string, Catalog>;     // folder name -> catalog

inline constexpr std::string_view kDefaultCatalogFolder = "default";

// The catalog tree compiled into this executable.
const MemoryTree& embeddedCatalogTree();

// Parses every "<folder>/messages.json" under the root of `tree`; folders
// whose file is missing or not a JSON object are left out.
Catalogs loadCatalogs(const MemoryTree& tree);

// One catalog from the bytes of a messages.json, or nothing when the bytes
// are not a JSON object. An entry is a JSON text (a translation), or an
// object whose "defaultMessage" text is the pattern.
std::optional<Catalog> parseCatalog(std::string_view bytes);

// The folder that holds the catalog of `locale`.
std::string catalogFolder(std::string_view locale);

// The pattern of `key` in `locale`, else in "default", else the key itself.
std::string lookupPattern(const Catalogs& catalogs, std::string_view locale, std::string_view key);

// Fills each "{name}" and "{name, number}" whose name is in `params` with the
// value; inserted values are not scanned again.
std::string renderPattern(std::string_view pattern, const checklist::OptionalParams& params);

std::string Message(const Catalogs& catalogs, std::string_view locale, std::string_view key,
                    const checklist::OptionalParams& params);

// The catalogs parsed at start-up (by Init); empty before.
const Catalogs& catalogs();
void installCatalogs(Catalogs loaded);

}  // namespace i18n
