#include <windows.h>

#include <utility>


#include "base/utf.h"
#include "runlog/run_log.h"
#include "windows_utils/scoped_handle_win.h"

namespace runlog {
namespace internal {
namespace {

// An exclusive lock on one byte far past any real log size, held while a
// line is written. Windows already appends each write of an append-only
// handle whole, but not every implementation of the API does (under Wine two
// handles can place their lines at the same offset); the lock serialises the
// writers of every instance. It never waits long: after about a fifth of a
// second the line is written without it.
class LineLock {
 public:
  explicit LineLock(HANDLE handle) : handle_(handle) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      OVERLAPPED at = Position();
      if (LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        locked_ = true;
        return;
      }
      if (GetLastError() != ERROR_LOCK_VIOLATION) return;
      Sleep(1);
    }
  }
  ~LineLock() {
    if (!locked_) return;
    OVERLAPPED at = Position();
    UnlockFileEx(handle_, 0, 1, 0, &at);
  }
  LineLock(const LineLock&) = delete;
  LineLock& operator=(const LineLock&) = delete;

 private:
  static constexpr int kAttempts = 200;
  static OVERLAPPED Position() {
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFEu;
    at.OffsetHigh = 0x7FFFFFFFu;
    return at;
  }
  const HANDLE handle_;
  bool locked_ = false;
};

class WinLogFile final : public LogFile {
 public:
  explicit WinLogFile(windows_utils::ScopedHandle handle) : handle_(std::move(handle)) {}

  void Append(std::string_view line) override {
    // The handle has append access only, so each WriteFile lands whole at
    // the current end of the file, after any other instance's lines.
    LineLock lock(handle_.get());
    DWORD written = 0;
    WriteFile(handle_.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  }

 private:
  const windows_utils::ScopedHandle handle_;
};

}  // namespace

extern const char* const kLineEnd = "\r\n";

OpenedLog OpenForAppend(const std::string& path) {
  // Append-only writing (reading only so that the line lock may be taken);
  // every sharing mode, so that a second instance can
  // append at the same time and either one can move the file aside. The
  // handle is not inheritable, so the installer does not get it. A link or
  // other reparse point at the path is opened as itself and not written:
  // the log goes nowhere but to its own file.
  windows_utils::ScopedHandle handle(
      CreateFileW(base::Widen(path).c_str(), FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.valid()) return {};
  LARGE_INTEGER size{};
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (GetFileType(handle.get()) != FILE_TYPE_DISK || !GetFileSizeEx(handle.get(), &size) ||
      !GetFileInformationByHandleEx(handle.get(), FileAttributeTagInfo, &tag, sizeof tag) ||
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return {};
  }
  return {std::make_unique<WinLogFile>(std::move(handle)), static_cast<std::int64_t>(size.QuadPart), ""};
}

bool RenameReplacing(const std::string& from, const std::string& to) {
  return MoveFileExW(base::Widen(from).c_str(), base::Widen(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

std::uint64_t ProcessId() { return GetCurrentProcessId(); }

}  // namespace internal
}  // namespace runlog
