// One download attempt into the cache folder, with its size and digest
// checks, and the error kinds that tell the retry layer what is worth
// another attempt.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "checklist/run_step.h"
#include "installer_utils/file_ops.h"
#include "installer_utils/package_source.h"
#include "installer_utils/sha512.h"

namespace installer_utils {

// Message keys of the download.
inline constexpr const char* kMsgDownloadPaused = "desktopWindowsInstaller.status.downloadPaused";
inline constexpr const char* kMsgDownloadFailed = "desktopWindowsInstaller.status.downloadFailed";
inline constexpr const char* kMsgDownloadFailedHttp = "desktopWindowsInstaller.status.downloadFailedHttp";
inline constexpr const char* kMsgFileOpenFailed = "desktopWindowsInstaller.status.fileOpenFailed";
inline constexpr const char* kMsgDownloadProgress = "desktopWindowsInstaller.status.downloadProgress";
inline constexpr const char* kMsgDownloadIncomplete = "desktopWindowsInstaller.status.downloadIncomplete";
inline constexpr const char* kMsgVerifyFailed = "desktopWindowsInstaller.status.verifyFailed";
inline constexpr const char* kMsgDownloadSaved = "desktopWindowsInstaller.status.downloadSaved";
inline constexpr const char* kMsgDownloadInterrupted = "desktopWindowsInstaller.status.downloadInterrupted";
inline constexpr const char* kMsgWaitingForDownload = "desktopWindowsInstaller.status.waitingForDownload";

// Compared by identity.
extern const base::Error errHashMismatch;      // "hash mismatch"
extern const base::Error errBadContentLength;  // "bad content length"
extern const base::Error errNotInFolder;       // a mirror folder without the file
extern const base::Error errTooSlow;           // "too slow": past a mirror attempt's time bound

// Marks its cause as worth another attempt. Shows the cause's text
// unchanged, and identity and type tests see through it.
class transientDownloadError final : public base::ErrorNode {
 public:
  explicit transientDownloadError(base::Error err) : err(std::move(err)) {}
  std::string Message() const override { return base::ErrorText(err); }
  base::Error Unwrap() const override { return err; }

  const base::Error err;
};

base::Error newTransientDownloadError(base::Error err);

// Where one attempt reads the package from.
struct PackageLocation {
  enum class Kind {
    kVendor,        // the offered https URL, with the download's own limits
    kMirrorUrl,     // the file's http(s) URL on a package mirror
    kMirrorFolder,  // the file's path in a mirror folder
  };
  Kind kind = Kind::kVendor;
  std::string location;
};

// How long a mirror URL may take to connect, and to send anything at all
// once connected, before the next source is tried.
inline constexpr std::chrono::seconds kMirrorConnectTimeout{10};
inline constexpr std::chrono::seconds kMirrorIdleTimeout{30};

// How long one attempt at a mirror (URL or folder) may take in all: a base
// time plus the offered size at a minimum average rate. The time-outs above
// do not bound a mirror that trickles a byte now and then; this does, and
// the next source is tried after it.
//
// A minute covers connecting (at most 10 s), the first answer, and a caching
// mirror's first slice from the vendor. 64 KiB/s (about 0.5 Mbit/s) is far
// below what a mirror in the site gives a desktop even when the whole farm
// updates at once (a 1 Gbit/s mirror serving 1000 desktops still gives each
// about 120 KiB/s), so a healthy mirror is never cut off, however large the
// package (a 100 MiB package may take up to 28 minutes). At the bound the
// attempt's request is cancelled, whatever phase it is in, and a chunk that
// arrives later is refused.
struct MirrorTimeBound {
  std::chrono::milliseconds base{60'000};
  std::int64_t min_bytes_per_second = 64 * 1024;

  // The bound for a package of `size` bytes; without a size the base alone
  // (a mirror is asked only with an offered size).
  std::chrono::milliseconds For(std::int64_t size) const;
};

// Replaces the mirrors' time bound for the lifetime of this object, so that
// tests of a trickling mirror need not wait minutes; the program's own comes
// back after.
class ScopedMirrorTimeBoundForTesting {
 public:
  explicit ScopedMirrorTimeBoundForTesting(MirrorTimeBound bound);
  ScopedMirrorTimeBoundForTesting(const ScopedMirrorTimeBoundForTesting&) = delete;
  ScopedMirrorTimeBoundForTesting& operator=(const ScopedMirrorTimeBoundForTesting&) = delete;
  ~ScopedMirrorTimeBoundForTesting();

 private:
  MirrorTimeBound previous_;
};

// How long an attempt whose package is saved waits for another run to let
// go of the final file before it can take its place: that run holds the file
// it checked, denying changes, only until it starts the installer and ends,
// a matter of seconds. Looked at every kHeldPackageLookInterval.
inline constexpr std::chrono::seconds kHeldPackageWaitBound{30};
inline constexpr std::chrono::milliseconds kHeldPackageLookInterval{250};

// Replaces that bound and interval for the lifetime of this object (tests).
class ScopedHeldPackageWaitForTesting {
 public:
  ScopedHeldPackageWaitForTesting(std::chrono::milliseconds bound, std::chrono::milliseconds interval);
  ScopedHeldPackageWaitForTesting(const ScopedHeldPackageWaitForTesting&) = delete;
  ScopedHeldPackageWaitForTesting& operator=(const ScopedHeldPackageWaitForTesting&) = delete;
  ~ScopedHeldPackageWaitForTesting();

 private:
  std::chrono::milliseconds previous_bound_;
  std::chrono::milliseconds previous_interval_;
};

// The writer between the response body and the temporary file: it digests,
// counts and reports each chunk before handing it to the file.
class writerWrapper final : public Writer {
 public:
  std::unique_ptr<Sha512> hasher;  // made by the first Write
  Writer* Out = nullptr;
  std::int64_t bytesSoFar = 0;  // a chunk counts before it reaches Out
  std::int64_t TotalBytes = 0;  // the caller's expected size; 0 or less: none
  std::function<void(std::int64_t done, std::int64_t total)> Progress;
  base::ContextPtr Context;
  // When set, a chunk that arrives later ends the copy with errTooSlow,
  // without touching Out.
  std::optional<std::chrono::steady_clock::time_point> Deadline;

  Result Write(const char* data, std::size_t size) override;
  // Padded standard base64 of the SHA-512 of every accepted byte (88
  // characters), or "" when no byte was ever accepted. Also "" when the
  // platform could not finish the digest: CheckedHash() tells the two apart.
  std::string Hash() const;
  struct HashResult {
    std::string text;  // as Hash()
    base::Error err;   // wraps errDigestUnavailable; text is then ""
  };
  HashResult CheckedHash() const;
};

// Returned by writerWrapper::Write, without touching Out, once more bytes
// have arrived than the expected size: an oversized body must not be
// allowed to fill the disk.
extern const base::Error errBodyExceedsExpectedSize;

// Reports whole-number percentages of an expected size, once per change.
class progressReporter {
 public:
  explicit progressReporter(checklist::RunStep& step) : step_(step) {}
  void operator()(std::int64_t done, std::int64_t total);

 private:
  checklist::RunStep& step_;
  std::int8_t last_ = -1;  // so the first accepted chunk always reports
};

// Each attempt ends, on success, holding the saved package as checked
// (DownloadResult::package): after the rename into place the final file is
// opened denying changes and its size and digest checked again on that
// handle. When another run holds the final file that way (Windows), the
// rename cannot replace it: the attempt takes that file when it has the
// bytes this attempt received, and otherwise waits, at most
// kHeldPackageWaitBound and cancellable through `ctx`, for the holder to let
// go, then renames.
//
// One attempt: GET `url` into the cache folder as `file_name` (empty: the
// last segment of the URL's path), checking the byte count against
// `expected_size` (0 or less: none) and the digest against
// `expected_digest` (standard base64 SHA-512; empty: none).
DownloadResult downloadOnce(const base::ContextPtr& ctx, const std::string& url, const std::string& file_name,
                            std::int64_t expected_size, const std::string& expected_digest,
                            checklist::RunStep& step);

// One attempt from `where` into the cache folder as the offer's CacheName()
// (which a mirror location requires), with the same temporary file, single
// writer, checks and window steps as downloadOnce. A mirror URL may be plain
// http: its bytes are proved by the digest, not the transport.
DownloadResult downloadOnceFrom(const base::ContextPtr& ctx, const PackageLocation& where,
                                const PackageOffer& offer, checklist::RunStep& step);

}  // namespace installer_utils
