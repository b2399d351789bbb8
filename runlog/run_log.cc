#include "runlog/run_log.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <limits>
#include <optional>
#include <utility>

#include "base/local_time.h"
#include "base/utf.h"
#include "base/visible_text.h"

namespace runlog {
namespace {

// Set once by Open() during start-up (or by a test's scope) and only read
// afterwards, so the writers on both threads need no lock.
std::unique_ptr<LogFile> runLog;
// The lines written before the log is opened, while HoldUntilOpen asks for
// them; set and cleared on the main thread before any other thread exists.
std::optional<std::string> heldLines;
// Set once the run's record is complete.
std::atomic<bool> sealed{false};

std::string CurrentTimestamp() { return base::LocalTimestamp(std::time(nullptr)); }

// `text`, escaped when `escape` is set, cut between two characters so that
// it takes at most `max_bytes`, with "… (N bytes cut)" after a cut.
std::string Render(std::string_view text, bool escape, std::size_t max_bytes) {
  std::string out;
  out.reserve(std::min(text.size(), max_bytes));
  for (std::size_t at = 0; at < text.size();) {
    const base::Utf8Character character = base::FirstUtf8Character(text.substr(at));
    const std::string_view bytes = text.substr(at, character.length);
    const std::string escape_text = escape ? base::VisibleEscape(character, bytes) : std::string();
    const std::string_view piece = escape_text.empty() ? bytes : std::string_view(escape_text);
    if (out.size() + piece.size() > max_bytes) {
      return out + "\xE2\x80\xA6 (" + std::to_string(text.size() - at) + " bytes cut)";
    }
    out += piece;
    at += character.length;
  }
  return out;
}

}  // namespace

std::unique_ptr<LogFile> LogFile::Open(const std::string& folder) {
  const std::string path = base::JoinPath(folder, kLogFileName);
  internal::OpenedLog log = internal::OpenForAppend(path);
  if (!log.file || log.size <= kRotateAboveBytes) return std::move(log.file);
  // Closed before the move, which Windows refuses on some file systems while
  // the file is open. When the move fails this run writes no log, so the
  // files never grow past their cap.
  log.file.reset();
  if (!internal::RenameReplacing(path, path + kRotatedSuffix)) return nullptr;
  return internal::OpenForAppend(path).file;
}

void Open(const std::string& folder) {
  runLog = LogFile::Open(folder);
  if (runLog && heldLines && !heldLines->empty()) runLog->Append(*heldLines);
  heldLines.reset();
}

void HoldUntilOpen() {
  if (!runLog) heldLines.emplace();
}

void Seal() { sealed.store(true); }

void Write(std::string_view text) {
  if (sealed.load() || (!runLog && !heldLines)) return;
  std::string line = FormatLine(CurrentTimestamp(), internal::ProcessId(), text);
  if (runLog) {
    runLog->Append(line);
  } else if (heldLines->size() + line.size() <= kMaxHeldBytes) {
    *heldLines += line;
  }
}

std::string EscapeControls(std::string_view text) { return base::EscapeControls(text); }

std::string CapText(std::string_view text, std::size_t max_bytes) { return Render(text, /*escape=*/false, max_bytes); }

std::string FormatLine(std::string_view timestamp, std::uint64_t process_id, std::string_view text) {
  std::string line(timestamp);
  line += ' ';
  line += std::to_string(process_id);
  line += ' ';
  line += Render(text, /*escape=*/true, kMaxEntryBytes);
  line += internal::kLineEnd;
  return line;
}

ScopedLogForTesting::ScopedLogForTesting(const std::string& folder)
    : previous_(std::exchange(runLog, folder.empty() ? nullptr : LogFile::Open(folder))) {}

ScopedLogForTesting::~ScopedLogForTesting() {
  runLog = std::move(previous_);
  heldLines.reset();
  sealed.store(false);
}

}  // namespace runlog
