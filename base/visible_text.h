// Text from outside the program (a server's answer, a manifest, a file name,
// the user's settings) shown where a person reads it: standard output and
// standard error, the run's log, the window and message boxes. One rule for
// all of them: characters that could move the cursor, repaint a terminal,
// end a line for some reader or reorder what a reader sees are written as
// visible escapes, so that what is shown is what was sent. Text without such
// characters is left exactly as it is.
#pragma once

#include <string>
#include <string_view>

#include "base/utf.h"

namespace base {

// Whether `c` is written as an escape: C0 controls but the tab, DEL, C1
// controls (NEL among them), U+2028, U+2029 and the bidirectional controls
// U+061C, U+200E, U+200F, U+202A to U+202E and U+2066 to U+2069.
bool NeedsVisibleEscape(char32_t c);

// The escape for the character `c` read from `bytes` (its bytes), or empty
// when it is shown as it is: "\n", "\r", "\xNN" for the other ASCII
// controls and for a byte that is no UTF-8, "\uXXXX" above ASCII.
std::string VisibleEscape(const Utf8Character& c, std::string_view bytes);

// `text` with every such character escaped.
std::string EscapeControls(std::string_view text);

}  // namespace base
