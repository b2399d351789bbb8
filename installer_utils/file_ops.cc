#include "installer_utils/file_ops.h"

namespace installer_utils {

std::string PathError::Message() const { return Op + " " + Path + ": " + base::ErrorText(Err); }

std::string JoinPath(const std::string& base, const std::string& name) {
#ifdef _WIN32
  constexpr char kSeparator = '\\';
  auto ends_with_separator = [](const std::string& s) { return s.back() == '\\' || s.back() == '/'; };
#else
  constexpr char kSeparator = '/';
  auto ends_with_separator = [](const std::string& s) { return s.back() == '/'; };
#endif
  if (base.empty()) return name;
  if (ends_with_separator(base)) return base + name;
  return base + kSeparator + name;
}

}  // namespace installer_utils
