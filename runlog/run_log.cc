#include "runlog/run_log.h"

#include <algorithm>
#include <ctime>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

#include "base/path.h"
#include "base/local_time.h"
#include "base/std_stream.h"
#include "base/utf.h"
#include "base/visible_text.h"

namespace runlog {
namespace {

// Guards the three below. Every append runs under it together with the
// look at `sealed`, so a line is either written before the seal or dropped,
// never written after the record's last line. Lines are formatted before it
// is taken: only the one write runs under it.
std::mutex writeMutex;
// Set by Open() (or by a test's scope).
std::unique_ptr<LogFile> runLog;
// The lines written before the log is opened, while HoldUntilOpen asks for
// them.
std::optional<std::string> heldLines;
// Set once the run's record is complete.
bool sealed = false;

std::string CurrentTimestamp() { return base::LocalTimestamp(std::time(nullptr)); }

// `text`, escaped for `where` when it is set, cut between two characters
// (never inside an escape) so that it takes at most `max_bytes`, with
// "… (N bytes cut)" after a cut.
std::string Render(std::string_view text, std::optional<base::ShownIn> where, std::size_t max_bytes) {
  std::string out;
  out.reserve(std::min(text.size(), max_bytes));
  for (std::size_t at = 0; at < text.size();) {
    const base::Utf8Character character = base::FirstUtf8Character(text.substr(at));
    const std::string_view bytes = text.substr(at, character.length);
    const std::string escape_text = where ? base::VisibleEscape(character, bytes, *where) : std::string();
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
  if (!log.refused.empty()) {
    // No log to say it in: the run goes on without one, and says why.
    base::WriteRaw(base::StdStream::kErr, base::EscapeControls("log " + path + " not used: " + log.refused) + "\n");
  }
  if (!log.file || log.size <= kRotateAboveBytes) return std::move(log.file);
  // Closed before the move, which Windows refuses on some file systems while
  // the file is open. When the move fails this run writes no log, so the
  // files never grow past their cap.
  log.file.reset();
  if (!internal::RenameReplacing(path, path + kRotatedSuffix)) return nullptr;
  return internal::OpenForAppend(path).file;
}

void Open(const std::string& folder) {
  std::unique_ptr<LogFile> log = LogFile::Open(folder);
  std::lock_guard lock(writeMutex);
  runLog = std::move(log);
  if (runLog && heldLines && !heldLines->empty()) runLog->Append(*heldLines);
  heldLines.reset();
}

void HoldUntilOpen() {
  std::lock_guard lock(writeMutex);
  if (!runLog) heldLines.emplace();
}

namespace {

// Appends `lines` unless the record is sealed, and seals it when `seal` is
// set, all in one step with respect to every other writer.
void AppendUnlessSealed(const std::string& lines, bool seal) {
  std::lock_guard lock(writeMutex);
  if (sealed) return;
  sealed = seal;
  if (lines.empty()) return;
  if (runLog) {
    runLog->Append(lines);
  } else if (heldLines && heldLines->size() + lines.size() <= kMaxHeldBytes) {
    *heldLines += lines;
  }
}

}  // namespace

void Seal() { AppendUnlessSealed(std::string(), /*seal=*/true); }

void WriteLastAndSeal(std::initializer_list<std::string_view> texts) {
  const std::string timestamp = CurrentTimestamp();
  std::string lines;
  for (std::string_view text : texts) lines += FormatLine(timestamp, internal::ProcessId(), text);
  AppendUnlessSealed(lines, /*seal=*/true);
}

void Write(std::string_view text) {
  AppendUnlessSealed(FormatLine(CurrentTimestamp(), internal::ProcessId(), text), /*seal=*/false);
}

std::string EscapeControls(std::string_view text) { return base::EscapeControls(text); }

std::string CapText(std::string_view text, std::size_t max_bytes) { return Render(text, std::nullopt, max_bytes); }

std::string EventText(std::string_view text) { return Render(text, base::ShownIn::kEvent, kMaxEntryBytes); }

std::string FormatLine(std::string_view timestamp, std::uint64_t process_id, std::string_view text) {
  std::string line(timestamp);
  line += ' ';
  line += std::to_string(process_id);
  line += ' ';
  line += Render(text, base::ShownIn::kText, kMaxEntryBytes);
  line += internal::kLineEnd;
  return line;
}

ScopedLogForTesting::ScopedLogForTesting(const std::string& folder) {
  std::unique_ptr<LogFile> log = folder.empty() ? nullptr : LogFile::Open(folder);
  std::lock_guard lock(writeMutex);
  previous_ = std::exchange(runLog, std::move(log));
}

ScopedLogForTesting::~ScopedLogForTesting() {
  std::lock_guard lock(writeMutex);
  runLog = std::move(previous_);
  heldLines.reset();
  sealed = false;
}

}  // namespace runlog
