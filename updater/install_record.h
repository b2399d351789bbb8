// The per-user record of the last installer start, so that a later run can
// tell an installation that did not take effect from one that did, and back
// off from one that keeps failing (install_history.h makes those decisions).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace updater {

struct InstallStart {
  std::string version;       // the version the installer was started for
  std::string package;       // the package's file name in the cache folder
  std::string digest;        // its SHA-512, standard base64; "" when none was offered
  std::int64_t started = 0;  // the last start, in seconds since 1970-01-01 UTC
  std::int64_t starts = 0;   // starts of `version` while `from_version` stayed installed
  std::string from_version;  // the version installed at those starts

  bool operator==(const InstallStart&) const = default;
};

// Where the record is kept: only the user can write it.
// Windows: the values of this key under HKEY_CURRENT_USER (64-bit view).
inline constexpr const char* kInstallStartKey = "Software\\Quarix\\VDIPluginUpdater\\InstallerStart";
// Elsewhere: this file in the cache folder.
inline constexpr const char* kInstallStartFileName = "quarix-vdi-updater.installer-start";

// One field of the record as every store keeps it: under its name, as one
// line of text (a count in decimal digits).
struct InstallStartField {
  const char* name;
  std::string InstallStart::*text = nullptr;    // a text field, or
  std::int64_t InstallStart::*count = nullptr;  // a count

  // The field's value in `start`: control characters of a text become "?".
  std::string Get(const InstallStart& start) const;
  // Sets the field in `start` from `value`; false when a count does not
  // read whole (digits only, not negative).
  bool Set(InstallStart& start, std::string_view value) const;
};

// Version, Package, Digest, Started, Starts, From: the order of the text form.
std::span<const InstallStartField> InstallStartFields();

// Whether a record read field by field can be used: it names a version and
// every count was read (`counts_read` of them).
bool IsWholeInstallStart(const InstallStart& start, std::size_t counts_read);

class InstallStartStore {
 public:
  virtual ~InstallStartStore() = default;
  // Nothing when no record exists or it cannot be read whole.
  virtual std::optional<InstallStart> Load() = 0;
  // Replaces the record; a failure is dropped (the next run then simply
  // does not know of this start).
  virtual void Save(const InstallStart& start) = 0;
};

// The user's own store; `cache_folder` is used where the record is a file.
std::unique_ptr<InstallStartStore> UserInstallStartStore(const std::string& cache_folder);

// The record as "Name=value" lines, one per field.
std::string FormatInstallStart(const InstallStart& start);
// Nothing unless a version is named and the numbers read whole.
std::optional<InstallStart> ParseInstallStart(std::string_view text);

}  // namespace updater
