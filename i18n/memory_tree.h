// A read-only file tree held in memory, with the two operations the catalog
// loader needs: list a folder and read a file. Paths use "/" and are relative
// to the root, which is ".".
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace i18n {

struct TreeEntry {
  std::string name;
  bool isFolder = false;

  bool operator==(const TreeEntry&) const = default;
};

class MemoryTree {
 public:
  MemoryTree() = default;
  // `files` maps each file's path ("de_DE/messages.json") to its bytes;
  // folders exist because files are in them.
  explicit MemoryTree(std::map<std::string, std::string> files) : files_(std::move(files)) {}

  // The entries directly inside `folder`, in path order; an error when the
  // folder does not exist.
  base::Error List(std::string_view folder, std::vector<TreeEntry>& entries) const;
  // The bytes of the file at `path`; an error when there is no such file.
  base::Error Read(std::string_view path, std::string& bytes) const;

 private:
  std::map<std::string, std::string> files_;
};

const base::Error& errNotExist();

}  // namespace i18n
