// The run's log file, for administrators of desktops where this GUI process's
// standard streams go nowhere: one line for each line the program prints and
// each message box it shows, the installer start and the exit status.
//
// A line is "<local time with UTC offset> <process id> <text>", for example
// "2026-12-15T09:30:12+01:00 4242 Verbose false". Control characters in the
// text are escaped ("\n", "\r", "\xNN"; a tab stays), and so are the
// characters that other line splitters take as line ends (U+0085, U+2028,
// U+2029) and the bidirectional controls that reorder what a reader sees
// ("\u202E"), so one entry stays one line, and reads as written, whatever a
// server sent; a backslash is written "\\", so every escape reads back as
// what was there. An entry longer than kMaxEntryBytes is cut and says so
// ("… (N bytes cut)"), so that one huge answer cannot fill the log. Lines
// end in CR LF on Windows and LF elsewhere.
//
// The log never changes what the program does: a log that cannot be opened
// or written is dropped without a word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>


namespace runlog {

inline constexpr const char* kLogFileName = "quarix-vdi-updater.log";
// A log that has grown past this size when a run starts is moved to
// kLogFileName + kRotatedSuffix (replacing an older one), so the two files
// together stay at about twice this size.
inline constexpr std::int64_t kRotateAboveBytes = 1 << 20;
inline constexpr const char* kRotatedSuffix = ".1";
// The most one entry's text takes in the log, escapes included.
inline constexpr std::size_t kMaxEntryBytes = 8 * 1024;

// One open log file. Each Append is a single write to a file opened for
// appending, so lines of other threads and other instances never land inside
// one another.
class LogFile {
 public:
  virtual ~LogFile() = default;
  // Writes `line` (terminator included) in one call; failures are dropped.
  virtual void Append(std::string_view line) = 0;

  // Opens kLogFileName in `folder` for appending, creating it, after moving a
  // log larger than kRotateAboveBytes aside. Null when the log cannot be
  // opened, is not a regular file (on POSIX a symbolic link is never
  // followed), or cannot be moved aside.
  static std::unique_ptr<LogFile> Open(const std::string& folder);
};

// The most the lines kept by HoldUntilOpen take, terminators included.
inline constexpr std::size_t kMaxHeldBytes = 64 * 1024;

// Opens the run's log in `folder`. Called once at start-up, before any other
// thread exists (or, after HoldUntilOpen, before the first one is started);
// the log then stays open until the process ends.
void Open(const std::string& folder);

// Keeps the lines written while no log is open, up to kMaxHeldBytes, so that
// a log opened later by Open begins with them, in order and stamped with
// their own times; nothing reaches the disk meanwhile. For a run whose log
// may be made only after a wait. Called before any other thread exists.
void HoldUntilOpen();

// Writes one line for `text` to the run's log, stamped with the time and the
// process id; does nothing when no log is open. Safe on any thread.
void Write(std::string_view text);

// Ends the run's record: later writes, from any thread (a task still ending
// after the window was closed), are dropped, so the record's last line stays
// the last one written before this call. Each write and the seal are one
// step: a write that has begun when the seal comes lands before it or not
// at all.
void Seal();

// Writes one line for each of `texts`, together, and seals the record in the
// same step: no other thread's line comes between them or after them. For
// the run's last lines ("outcome: ...", "exit status N").
void WriteLastAndSeal(std::initializer_list<std::string_view> texts);

// Formatting, exposed for tests.
// `text` with control characters escaped (base::EscapeControls, the rule
// of every text the program shows): C0 but the tab, DEL and C1 (the last as
// "\u0085"), U+2028, U+2029, the bidirectional controls U+061C, U+200E,
// U+200F, U+202A to U+202E and U+2066 to U+2069, bytes that are no UTF-8
// ("\xNN") and the backslash ("\\").
std::string EscapeControls(std::string_view text);
// An event's text: escaped as a log entry is, every "%" too ("\x25", which
// the event viewer would expand as an insertion), and cut to kMaxEntryBytes
// between two escapes.
std::string EventText(std::string_view text);
// `text` cut to at most `max_bytes` plus "… (N bytes cut)" when it is longer;
// the cut falls between two UTF-8 characters.
std::string CapText(std::string_view text, std::size_t max_bytes);
// One whole line: timestamp, blank, process id, blank, escaped text (cut to
// kMaxEntryBytes), terminator.
std::string FormatLine(std::string_view timestamp, std::uint64_t process_id, std::string_view text);

// Points the run's log at `folder` (or at none, for an empty folder) for the
// lifetime of this object; no other thread may write meanwhile.
class ScopedLogForTesting {
 public:
  explicit ScopedLogForTesting(const std::string& folder);
  ScopedLogForTesting(const ScopedLogForTesting&) = delete;
  ScopedLogForTesting& operator=(const ScopedLogForTesting&) = delete;
  ~ScopedLogForTesting();

 private:
  std::unique_ptr<LogFile> previous_;
};

// Platform parts (log_file_posix.cc, log_file_win.cc).
namespace internal {
struct OpenedLog {
  std::unique_ptr<LogFile> file;  // null when the log could not be opened
  std::int64_t size = 0;          // the file's size when opened
  std::string refused;            // why a file at the path is not used; "" when opened or absent
};
OpenedLog OpenForAppend(const std::string& path);
bool RenameReplacing(const std::string& from, const std::string& to);
std::uint64_t ProcessId();
extern const char* const kLineEnd;
}  // namespace internal

}  // namespace runlog
