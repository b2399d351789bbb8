// The per-user record of the last installer start, so that a later run can
// tell an installation that did not take effect from one that did, and back
// off from one that keeps failing (install_history.h makes those decisions).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace updater {

struct InstallStart {
  std::string version;       // the version the installer was started for
  std::string package;       // the package's file name in the cache folder
  std::string digest;        // its SHA-512, standard base64; "" when none was offered
  std::int64_t started = 0;  // the last start, in seconds since 1970-01-01 UTC
  std::int64_t starts = 0;   // starts of `version` while `from_version` stayed installed
  std::string from_version;  // the version installed at those starts
  // Set when the installer was not started for `version` at `started`, and
  // why (kRefusedPerMachine); "" when it was. Written only when set, so that
  // a start's record reads as it always did; older builds skip the line.
  std::string refused;

  bool operator==(const InstallStart&) const = default;
};

// The most starts a record may count: one start per logon for centuries.
// A count above it was not written by this program.
inline constexpr std::int64_t kMaxStarts = 1'000'000;
// The latest start a record may hold: 3000-01-01T00:00:00Z. The Windows C
// runtime turns times into local dates only up to the end of the year 3000,
// and a start a day later must still read as a date in the log; no clock of
// a desktop this program runs on comes near it.
inline constexpr std::int64_t kMaxStartedSeconds = 32'503'680'000;

// Where the record is kept: only the user can write it.
// Windows: the values of this key under HKEY_CURRENT_USER (64-bit view).
inline constexpr const char* kInstallStartKey = "Software\\Quarix\\VDIPluginUpdater\\InstallerStart";
// Windows: the value of that key that holds the record's text form. Records
// written before it existed are one value per field (InstallStartFields).
inline constexpr const char* kInstallStartValue = "Record";
// Elsewhere: this file in the cache folder,
inline constexpr const char* kInstallStartFileName = "quarix-vdi-updater.installer-start";
// and this one beside it, which runs lock while they change the record.
inline constexpr const char* kInstallStartLockName = "quarix-vdi-updater.installer-start.lock";

// One field of the record as every store keeps it: under its name, as one
// line of text (a count in decimal digits).
struct InstallStartField {
  const char* name;
  std::string InstallStart::*text = nullptr;    // a text field, or
  std::int64_t InstallStart::*count = nullptr;  // a count from 0 to
  std::int64_t max_count = 0;                   // this
  bool written_when_empty = true;               // false: no line while the field is empty

  // The field's value in `start`: control characters of a text become "?".
  std::string Get(const InstallStart& start) const;
  // Sets the field in `start` from `value`: nil, or why `value` is no count
  // of the field's range (digits only).
  base::Error Set(InstallStart& start, std::string_view value) const;
};

// Version, Package, Digest, Started, Starts, From, Refused: the order of the
// text form.
std::span<const InstallStartField> InstallStartFields();

// The record as "Name=value" lines, one per field.
std::string FormatInstallStart(const InstallStart& start);

// A record's text as read: the record, or why it is ignored.
struct ReadInstallStartResult {
  std::optional<InstallStart> start;
  base::Error ignored;  // set exactly when `start` is not
};
// The record must name a version and hold every count, each in its range.
ReadInstallStartResult ReadInstallStart(std::string_view text);
// The record alone.
std::optional<InstallStart> ParseInstallStart(std::string_view text);

// The platform's part of a store: the place that holds the record's text.
class InstallStartPlace {
 public:
  virtual ~InstallStartPlace() = default;

  // Kept while the record is read, changed and written; releases the lock
  // when destroyed (on the thread that took it).
  class Lock {
   public:
    virtual ~Lock() = default;
  };
  struct Locked {
    std::unique_ptr<Lock> lock;  // set exactly when `refused` is not
    base::Error refused;
  };
  // Waits until no other run of the user holds the lock, then takes it.
  virtual Locked TakeLock() = 0;

  struct Text {
    std::optional<std::string> text;  // nothing when no record is there
    base::Error refused;              // set when what is there is not to be read or replaced
    base::Error ignored;              // set when what is there holds no text: it is replaced

    static Text Of(std::optional<std::string> text) { return {std::move(text), nullptr, nullptr}; }
    static Text Refused(base::Error why) { return {std::nullopt, std::move(why), nullptr}; }
    static Text Ignored(base::Error why) { return {std::nullopt, nullptr, std::move(why)}; }
  };
  virtual Text Read() = 0;
  // Replaces the record's text in one step, so that a reader sees either
  // the old record or the new one; a failure is dropped (the next run then
  // simply does not know of this start).
  virtual void Write(const std::string& text) = 0;
};

// The record's store: its decisions, over a place that keeps the text.
class InstallStartStore {
 public:
  explicit InstallStartStore(std::unique_ptr<InstallStartPlace> place);

  // Nothing when there is no record, or it is refused or ignored.
  std::optional<InstallStart> Load();

  // The change of one start: from the record as found (nothing when there
  // is none or it is ignored) to the record to keep.
  using Change = std::function<InstallStart(const std::optional<InstallStart>& found)>;
  // Reads the record, changes it and writes the change, all while holding
  // the user's lock, so that two runs that start installers at once both
  // count. A record that is ignored is replaced; one that is refused (or a
  // lock that cannot be taken) is left as it is and `change` is not called.
  void Update(const Change& change);

 private:
  std::optional<InstallStart> Found(const InstallStartPlace::Text& read);
  // Logs why the record is not used, once per store.
  void NoteNotUsed(const base::Error& why);

  std::unique_ptr<InstallStartPlace> place_;
  std::atomic<bool> noted_{false};
};

// The user's own place; `cache_folder` is used where the record is a file.
std::unique_ptr<InstallStartPlace> UserInstallStartPlace(const std::string& cache_folder);
// The user's own store.
std::unique_ptr<InstallStartStore> UserInstallStartStore(const std::string& cache_folder);

}  // namespace updater
