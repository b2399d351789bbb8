/*
 * Turns the record of an installer start into lines of text and back, and guards each change of
 * the stored copy. The kFields table drives both directions, so writer and reader agree on the
 * names. InstallStartStore adds the decisions: Load reads without the lock, Update holds it from
 * its read to its write, and both use Found to turn what was read into a record or nothing.
 */
#include "updater/install_record.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "runlog/run_log.h"

namespace updater {
namespace {

// A row sets either a text or a count member, and Get and Set choose by the one that is set.
// ReadInstallStart also uses a row's position as the index of its `read` flag.
constexpr std::array<InstallStartField, 7> kFields = {{
    {"Version", &InstallStart::version},
    {"Package", &InstallStart::package},
    {"Digest", &InstallStart::digest},
    {"Started", nullptr, &InstallStart::started, kMaxStartedSeconds},
    {"Starts", nullptr, &InstallStart::starts, kMaxStarts},
    {"From", &InstallStart::from_version},
    {"Refused", &InstallStart::refused, nullptr, 0, /*written_when_empty=*/false},
}};

// A newline inside a value would split it, and the rest could be read as another field:
// "a\nStarts=9" becomes "a?Starts=9".
std::string OneLine(std::string_view value) {
  std::string line(value);
  for (char& c : line) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 text
    // would turn into "?".
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return line;
}

// Digits only, from 0 to `max`: a sign, a blank or more digits than an
// int64 holds are no count.
std::optional<std::int64_t> ParseCount(std::string_view text, std::int64_t max) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "+3" and "" give an error, "3x" stops before the end, and "-1" is read but is below 0.
  if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > max) return std::nullopt;
  return value;
}

const InstallStartField* FieldNamed(std::string_view name) {
  for (const InstallStartField& field : kFields) {
    if (name == field.name) return &field;
  }
  return nullptr;
}

// Nil when a version is named and every count was read.
base::Error CheckWhole(const InstallStart& start, const std::array<bool, kFields.size()>& read) {
  if (start.version.empty()) return base::NewError("no Version");
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    // A missing count would pass for its default of 0, so it has to have been read; a missing text
    // just stays empty.
    if (kFields[i].count && !read[i]) return base::NewError(std::string("no ") + kFields[i].name);
  }
  return nullptr;
}

}  // namespace

std::string InstallStartField::Get(const InstallStart& start) const {
  return text ? OneLine(start.*text) : std::to_string(start.*count);
}

base::Error InstallStartField::Set(InstallStart& start, std::string_view value) const {
  if (text) {
    start.*text = value;
    return nullptr;
  }
  std::optional<std::int64_t> number = ParseCount(value, max_count);
  if (!number) return base::NewError(std::string(name) + " is no count from 0 to " + std::to_string(max_count));
  start.*count = *number;
  return nullptr;
}

std::span<const InstallStartField> InstallStartFields() { return kFields; }

std::string FormatInstallStart(const InstallStart& start) {
  std::string text;
  for (const InstallStartField& field : kFields) {
    const std::string value = field.Get(start);
    if (value.empty() && !field.written_when_empty) continue;
    text += std::string(field.name) + "=" + value + "\n";
  }
  return text;
}

ReadInstallStartResult ReadInstallStart(std::string_view text) {
  InstallStart start;
  std::array<bool, kFields.size()> read{};
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without a last newline `end` is npos: the line is then all that is left, and the emptied
    // `text` ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const InstallStartField* field = FieldNamed(line.substr(0, equals));
    // Unknown names are skipped, so a record with added fields can still be read.
    if (!field) continue;
    // One bad count drops the whole record, not just its field.
    if (base::Error err = field->Set(start, line.substr(equals + 1))) return {std::nullopt, err};
    read[field - kFields.data()] = true;
  }
  if (base::Error err = CheckWhole(start, read)) return {std::nullopt, err};
  return {start, nullptr};
}

std::optional<InstallStart> ParseInstallStart(std::string_view text) { return ReadInstallStart(text).start; }

InstallStartStore::InstallStartStore(std::unique_ptr<InstallStartPlace> place) : place_(std::move(place)) {}

std::optional<InstallStart> InstallStartStore::Load() { return Found(place_->Read()); }

void InstallStartStore::Update(const Change& change) {
  // Must live until the function returns: destroying it releases the lock, which has to come after
  // Write.
  InstallStartPlace::Locked locked = place_->TakeLock();
  if (locked.refused) return NoteNotUsed(locked.refused);
  const InstallStartPlace::Text read = place_->Read();
  // Checked before Found, which would turn a refusal into "no record" and let it be overwritten.
  if (read.refused) return NoteNotUsed(read.refused);
  place_->Write(FormatInstallStart(change(Found(read))));
}

std::optional<InstallStart> InstallStartStore::Found(const InstallStartPlace::Text& read) {
  if (base::Error why = read.refused ? read.refused : read.ignored) NoteNotUsed(why);
  // Having no text is the ordinary first run, so it gives nothing without a line in the log.
  if (read.refused || read.ignored || !read.text) return std::nullopt;
  ReadInstallStartResult result = ReadInstallStart(*read.text);
  if (result.ignored) NoteNotUsed(result.ignored);
  return result.start;
}

void InstallStartStore::NoteNotUsed(const base::Error& why) {
  // exchange sets the flag and returns its old value in one step, so only the first caller writes
  // the line.
  if (noted_.exchange(true)) return;
  runlog::Write("installer-start record ignored: " + why->Message());
}

std::unique_ptr<InstallStartStore> UserInstallStartStore(const std::string& cache_folder) {
  return std::make_unique<InstallStartStore>(UserInstallStartPlace(cache_folder));
}

}  // namespace updater
