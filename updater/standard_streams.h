// Standard input, output and error as the program relies on them, set up
// first thing in main.
#pragma once

namespace updater {

// Makes the diagnostic lines safe to write whatever the program was started
// with: on POSIX a write to a pipe whose reader has gone fails instead of
// ending the process (SIGPIPE is ignored), and a standard descriptor that was
// closed is pointed at the null device, so that no file opened later takes
// its number and receives the lines; on Windows both output streams are put
// in binary mode, so a line ends in LF alone, not CR LF.
void PrepareStandardStreams();

}  // namespace updater
