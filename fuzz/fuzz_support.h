// What the fuzz targets share: a check that stops the run with a readable
// reason, and the splitting of one input into several texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// A broken invariant is a finding: libFuzzer saves the input that caused it.
inline void Check(bool holds, const char* invariant, std::string_view input = {}) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %s\ninput (%zu bytes): %.*s\n", invariant, input.size(),
               static_cast<int>(input.size() > 512 ? 512 : input.size()), input.data());
  std::abort();
}

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The parts of `text` between `separator` bytes; at least `minimum` parts,
// padded with empty texts.
inline std::vector<std::string> Split(std::string_view text, char separator, std::size_t minimum = 0) {
  std::vector<std::string> parts;
  for (std::size_t start = 0;;) {
    std::size_t end = text.find(separator, start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  while (parts.size() < minimum) parts.emplace_back();
  return parts;
}

inline std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace fuzz
