/*
 * Decides from the stored record of the last installer start whether a package may be started
 * again, and records new starts and refusals. CheckEarlierStart comes first in a run: it sets the
 * installed version and the record that the later calls compare with. SameStart is their shared
 * test of whether a record is about the offered package. The store does the reading and the locked
 * writing, while record_ keeps this run's copy.
 */
#include "updater/install_history.h"

#include <algorithm>
#include <ctime>

#include "base/local_time.h"
#include "installer_utils/cache_folder.h"
#include "runlog/run_log.h"
#include "updater/run_outcome.h"
#include "updater/update_check.h"

namespace updater {

InstallHistory::InstallHistory(InstallStartStore& store, std::function<std::int64_t()> now)
    : store_(store), now_(std::move(now)) {}

void InstallHistory::CheckEarlierStart(const std::string& installed) {
  installed_ = installed;
  record_ = store_.Load();
  // Both members are set before this return, so the later calls work even when there is nothing to
  // report.
  if (!record_ || installed.empty() || !IsUpdateDue(installed, record_->version)) return;
  // A refused start started nothing: RefusalFor says what happened.
  if (!record_->refused.empty()) return;
  runlog::Write("the installation of " + record_->version + " started " + base::LocalTimestamp(record_->started) +
                " did not take effect (still " + installed + ")");
  NoteIneffectiveStarts(record_->version, record_->starts);
}

// Takes the record as a parameter because RecordStart asks about the one just found in the store,
// not record_. The result points into `record` and lasts no longer than its value.
const InstallStart* InstallHistory::SameStart(const std::optional<InstallStart>& record, const std::string& version,
                                              const std::string& digest) const {
  // A package republished under its version (another digest) is a new
  // package, not the one that kept failing.
  if (!record || record->version != version || record->digest != digest || record->from_version != installed_) {
    return nullptr;
  }
  return &*record;
}

std::optional<InstallHistory::BackOff> InstallHistory::BackOffFor(const std::string& version,
                                                                  const std::string& digest) const {
  const InstallStart* same = SameStart(record_, version, digest);
  if (!same || same->starts < kStartsBeforeBackOff) return std::nullopt;
  // The record's numbers are bounded when read: no overflow here.
  const std::int64_t next = same->started + kBackOffSeconds;
  // A clock set back does not stretch the wait past a day.
  if (now_() >= next || now_() < same->started) return std::nullopt;
  return BackOff{same->starts, base::LocalTimestamp(next)};
}

std::optional<InstallHistory::Refusal> InstallHistory::RefusalFor(const std::string& version,
                                                                  const std::string& digest) const {
  const InstallStart* same = SameStart(record_, version, digest);
  if (!same || same->refused.empty()) return std::nullopt;
  return Refusal{same->refused, same->package, base::LocalTimestamp(same->started)};
}

InstallStart InstallHistory::NewRecord(const std::string& version, const std::string& package,
                                       const std::string& digest) const {
  InstallStart start;
  start.version = version;
  // Without a separator, npos + 1 wraps to 0 and the whole string is kept.
  start.package = package.substr(package.find_last_of("/\\") + 1);
  start.digest = digest;
  start.started = now_();
  start.from_version = installed_;
  return start;
}

void InstallHistory::RecordRefusal(const std::string& version, const std::string& package,
                                   const std::string& digest, const std::string& why) {
  InstallStart refusal = NewRecord(version, package, digest);
  refusal.refused = why;
  // The record found is not looked at: a refusal replaces even a count of earlier starts.
  store_.Update([&](const std::optional<InstallStart>&) { return refusal; });
  record_ = refusal;
}

void InstallHistory::RecordStart(const std::string& version, const std::string& package,
                                 const std::string& digest) {
  InstallStart start = NewRecord(version, package, digest);
  store_.Update([&](const std::optional<InstallStart>& found) {
    // The count stops at kMaxStarts, since a larger one would make the next read ignore the
    // record.
    const InstallStart* same = SameStart(found, version, digest);
    // A refusal counted no start.
    start.starts = same && same->refused.empty() ? std::min(same->starts + 1, kMaxStarts) : 1;
    return start;
  });
  // The count was set inside the lambda; when Update does not call it, record_ keeps 0 starts.
  record_ = start;
}

InstallHistory& UserInstallHistory() {
  // Declared before the history, which refers to it: statics are destroyed in reverse order, so
  // the store outlives its user.
  static const std::unique_ptr<InstallStartStore> store =
      UserInstallStartStore(installer_utils::LocaldataCacheFolder());
  static InstallHistory history(*store, [] { return static_cast<std::int64_t>(std::time(nullptr)); });
  return history;
}

}  // namespace updater
