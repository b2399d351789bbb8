/*
 * Tells whether standard output is a terminal by asking isatty.
 */
#include <unistd.h>

#include "site_sync/download_display.h"

namespace site_sync {

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

}  // namespace site_sync
