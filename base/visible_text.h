// Text from outside the program (a server's answer, a manifest, a file name,
// the user's settings) shown where a person reads it: standard output and
// standard error, the run's log, the window and message boxes. One rule for
// all of them: characters that could move the cursor, repaint a terminal,
// end a line for some reader or reorder what a reader sees are written as
// visible escapes, so that what is shown is what was sent. The backslash
// that begins every escape is itself written "\\", so a text that holds the
// characters "\n" reads otherwise than one that held a line break: what is
// shown reads back as exactly one text. Text without such characters is left
// exactly as it is.
//
// The rule works on whole lines, which mix the program's words with outside
// text, so a path shown in a line (the program's own files too) has its
// backslashes doubled.
//
// Event text gets one more escape: "%" is written "\x25". The event viewer
// expands "%1" and "%%1" in a text it shows (recursively, with no way to
// escape them), so an event's text holds no "%" at all. Elsewhere a "%" has
// no meaning and stays, so that URLs keep their readable %XX forms.
#pragma once

#include <string>
#include <string_view>

#include "base/utf.h"

namespace base {

// Where escaped text is shown.
enum class ShownIn {
  kText,   // standard streams, the run's log, the window, message boxes
  kEvent,  // an event log entry's text
};

// Whether `c` is written as an escape: C0 controls but the tab, DEL, C1
// controls (NEL among them), U+2028, U+2029, the bidirectional controls
// U+061C, U+200E, U+200F, U+202A to U+202E and U+2066 to U+2069, the
// backslash, and in event text "%".
bool NeedsVisibleEscape(char32_t c, ShownIn where = ShownIn::kText);

// The escape for the character `c` read from `bytes` (its bytes), or empty
// when it is shown as it is: "\\" for a backslash, "\n", "\r", "\xNN" for
// the other ASCII characters it escapes and for a byte that is no UTF-8,
// "\uXXXX" above ASCII.
std::string VisibleEscape(const Utf8Character& c, std::string_view bytes, ShownIn where = ShownIn::kText);

// `text` with every such character escaped.
std::string EscapeControls(std::string_view text, ShownIn where = ShownIn::kText);

}  // namespace base
