/*
 * Files response header lines in a multimap under lower-cased names and reads them back; equal
 * keys keep insertion order, so repeated headers join in the order they arrived.
 */
#include "net/headers.h"

#include <cstdlib>

#include "base/strings.h"

namespace net {

void AddHeaderLine(HeaderMap& headers, std::string_view line) {
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  headers.emplace(base::AsciiLower(base::TrimAsciiSpace(line.substr(0, colon))),
                  std::string(base::TrimAsciiSpace(line.substr(colon + 1))));
}

std::optional<std::string> FindHeader(const HeaderMap& headers, const std::string& name) {
  auto range = headers.equal_range(base::AsciiLower(name));
  // An absent name gives nullopt, while a header present with an empty value gives an empty
  // string.
  if (range.first == range.second) return std::nullopt;
  std::string joined;
  for (auto it = range.first; it != range.second; ++it) {
    if (!joined.empty()) joined += ", ";
    joined += it->second;
  }
  return joined;
}

std::int64_t DeclaredLength(const HeaderMap& headers) {
  auto length = headers.find("content-length");
  if (length == headers.end() || headers.count("transfer-encoding")) return -1;
  char* end = nullptr;
  long long parsed = std::strtoll(length->second.c_str(), &end, 10);
  // Rejects a value without digits (end never moved), trailing text such as "12abc" (end stops at
  // 'a'), and negatives.
  if (end == length->second.c_str() || *end != '\0' || parsed < 0) return -1;
  return parsed;
}

}  // namespace net
