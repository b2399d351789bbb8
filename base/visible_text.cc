/*
 * Rewrites text so that control and reordering characters show as escapes. EscapeControls takes
 * one character at a time from FirstUtf8Character and asks VisibleEscape for its escape; an empty
 * answer means the original bytes are copied.
 */
#include "base/visible_text.h"

#include <cstdio>

namespace base {

bool NeedsVisibleEscape(char32_t c, ShownIn where) {
  if (c < 0x20) return c != '\t';
  if (c == '\\') return true;
  if (c == '%') return where == ShownIn::kEvent;
  if (c >= 0x7F && c <= 0x9F) return true;  // DEL and C1, NEL among them
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

std::string VisibleEscape(const Utf8Character& c, std::string_view bytes, ShownIn where) {
  char text[16];
  // Tested first because a malformed byte carries U+FFFD, which NeedsVisibleEscape would let
  // through unescaped.
  if (!c.valid) {
    std::snprintf(text, sizeof text, "\\x%02X", static_cast<unsigned char>(bytes[0]));
  } else if (!NeedsVisibleEscape(c.code_point, where)) {
    return "";
  } else if (c.code_point == '\\') {
    return "\\\\";
  } else if (c.code_point == '\n') {
    return "\\n";
  } else if (c.code_point == '\r') {
    return "\\r";
  } else if (c.code_point < 0x80) {
    std::snprintf(text, sizeof text, "\\x%02X", static_cast<unsigned>(c.code_point));
  } else {
    std::snprintf(text, sizeof text, "\\u%04X", static_cast<unsigned>(c.code_point));
  }
  return text;
}

std::string EscapeControls(std::string_view text, ShownIn where) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Utf8Character c = FirstUtf8Character(text);
    const std::string_view bytes = text.substr(0, c.length);
    const std::string escape = VisibleEscape(c, bytes, where);
    out += escape.empty() ? bytes : std::string_view(escape);
    // The length is at least 1 even for malformed input, so the loop ends.
    text.remove_prefix(c.length);
  }
  return out;
}

}  // namespace base
