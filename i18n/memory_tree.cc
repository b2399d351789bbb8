#include "i18n/memory_tree.h"

namespace i18n {

const base::Error& errNotExist() {
  static const base::Error err = base::NewError("file does not exist");
  return err;
}

base::Error MemoryTree::List(std::string_view folder, std::vector<TreeEntry>& entries) const {
  entries.clear();
  std::string prefix = folder == "." ? "" : std::string(folder) + "/";
  bool found = prefix.empty();
  // Files are sorted by path, so the children of a folder come in name order
  // and all paths below one child folder are next to each other.
  for (auto it = files_.lower_bound(prefix); it != files_.end(); ++it) {
    const std::string& path = it->first;
    if (path.compare(0, prefix.size(), prefix) != 0) break;
    found = true;
    std::string_view rest = std::string_view(path).substr(prefix.size());
    std::size_t slash = rest.find('/');
    TreeEntry entry{std::string(rest.substr(0, slash)), slash != std::string_view::npos};
    if (entries.empty() || entries.back() != entry) entries.push_back(std::move(entry));
  }
  if (!found) return base::Wrapf("open " + std::string(folder), errNotExist());
  return nullptr;
}

base::Error MemoryTree::Read(std::string_view path, std::string& bytes) const {
  auto it = files_.find(std::string(path));
  if (it == files_.end()) return base::Wrapf("open " + std::string(path), errNotExist());
  bytes = it->second;
  return nullptr;
}

}  // namespace i18n
