// Files compiled into the executable, as path and bytes.
#pragma once

#include <span>
#include <string_view>

namespace i18n {

struct EmbeddedFile {
  std::string_view path;  // relative to the tree's root, with "/" between names
  std::string_view bytes;
};

// Every file of the i18n/catalogs folder, generated at build time.
std::span<const EmbeddedFile> embeddedCatalogFiles();

}  // namespace i18n
