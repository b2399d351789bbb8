// Installer starts that did not take effect: Windows Installer runs after
// this process has ended, so only a later run can see that the version it
// was started for never arrived. That run says so, and after
// kStartsBeforeBackOff such starts of one version it starts that version at
// most once per kBackOffSeconds, until another version (or the same version
// republished, with another digest) is offered or the installed version
// changes: a package that cannot install is then not fetched and started
// at every logon of every desktop. A per-machine package that an unelevated
// run did not start is held at once (RefusalFor), without a start.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "updater/install_record.h"

namespace updater {

inline constexpr std::int64_t kStartsBeforeBackOff = 3;
inline constexpr std::int64_t kBackOffSeconds = 24 * 60 * 60;
// The record's Refused value for a per-machine package that an unelevated
// run did not start.
inline constexpr const char* kRefusedPerMachine = "per-machine";

class InstallHistory {
 public:
  // `now`: seconds since 1970-01-01 UTC.
  InstallHistory(InstallStartStore& store, std::function<std::int64_t()> now);

  // Once the installed version is known: reads the record, and logs "the
  // installation of V started T did not take effect (still C)" when the
  // installed version is still older than the one last started.
  void CheckEarlierStart(const std::string& installed);

  // When `version` is not to be started now: the log's and the outcome's
  // words; nothing when it may be started.
  struct BackOff {
    std::int64_t starts;
    std::string next_start;  // local time, as the log writes times
  };
  std::optional<BackOff> BackOffFor(const std::string& version, const std::string& digest) const;

  // When the start of `version` with `digest` was refused from the
  // installed version: why (the record's Refused value), the package's file
  // name and when; nothing otherwise. A package republished under its
  // version, or another installed version, is not held by it.
  struct Refusal {
    std::string why;
    std::string package;
    std::string when;  // local time, as the log writes times
  };
  std::optional<Refusal> RefusalFor(const std::string& version, const std::string& digest) const;

  // Records that the installer was not started for `version` from
  // `package` with `digest`, and `why`: the next runs offered the same
  // package from the same installed version end without downloading it. No
  // start is counted: a later start of it counts from 1.
  void RecordRefusal(const std::string& version, const std::string& package, const std::string& digest,
                     const std::string& why);

  // Records a start of `version` from `package` (its path; the file name is
  // kept) with `digest`, counted on from the record as it is now (another
  // run may have counted a start since this one read it).
  void RecordStart(const std::string& version, const std::string& package, const std::string& digest);

  // The record as CheckEarlierStart read it.
  const std::optional<InstallStart>& LastStart() const { return record_; }

 private:
  // The earlier start of the package (`version` with `digest`) from the
  // installed version, if `record` holds one.
  const InstallStart* SameStart(const std::optional<InstallStart>& record, const std::string& version,
                                const std::string& digest) const;

  // A record of `version` from `package` (its file name kept) with
  // `digest`, made now from the installed version; no start counted.
  InstallStart NewRecord(const std::string& version, const std::string& package, const std::string& digest) const;

  InstallStartStore& store_;
  std::function<std::int64_t()> now_;
  std::string installed_;
  std::optional<InstallStart> record_;
};

// The process's history, kept in the user's own store; made on first use.
InstallHistory& UserInstallHistory();

}  // namespace updater
