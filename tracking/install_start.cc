/*
 * Turns an install-start record into text with one Name=value line per field, and back. Writing
 * replaces control characters, so that no value can break out of its line and pass for another
 * field. Reading skips names it does not know, and gives no record when the version or either
 * number is missing or malformed.
 */
#include "tracking/install_start.h"

#include <charconv>

namespace tracking {
namespace {

std::string OneLine(std::string_view value) {
  std::string line(value);
  for (char& c : line) {
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and would
    // be replaced too.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return line;
}

std::optional<std::int64_t> ParseCount(std::string_view text) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that does not fit, so "1x" gives 1 with `end` short of
  // the text's end; that is refused, as are overflow and negative counts.
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

}  // namespace

std::string FormatInstallStart(const InstallStart& start) {
  return "Version=" + OneLine(start.version) + "\nPackage=" + OneLine(start.package) +
         "\nDigest=" + OneLine(start.digest) + "\nStarted=" + std::to_string(start.started) +
         "\nStarts=" + std::to_string(start.starts) + "\nFrom=" + OneLine(start.from_version) + "\n";
}

std::optional<InstallStart> ParseInstallStart(std::string_view text) {
  InstallStart start;
  bool have_started = false, have_starts = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    // Only the first '=' splits the line, so a digest that ends in "==" keeps both.
    const std::string_view name = line.substr(0, equals), value = line.substr(equals + 1);
    if (name == "Version") start.version = value;
    if (name == "Package") start.package = value;
    if (name == "Digest") start.digest = value;
    if (name == "From") start.from_version = value;
    if (name == "Started" || name == "Starts") {
      std::optional<std::int64_t> number = ParseCount(value);
      if (!number) return std::nullopt;
      (name == "Started" ? start.started : start.starts) = *number;
      (name == "Started" ? have_started : have_starts) = true;
    }
  }
  if (start.version.empty() || !have_started || !have_starts) return std::nullopt;
  return start;
}

}  // namespace tracking
