#include <windows.h>

#include <ctime>

#include "base/utf.h"
#include "runlog/run_log.h"

namespace runlog {
namespace internal {
namespace {

class WinLogFile final : public LogFile {
 public:
  explicit WinLogFile(HANDLE handle) : handle_(handle) {}
  ~WinLogFile() override { CloseHandle(handle_); }
  WinLogFile(const WinLogFile&) = delete;
  WinLogFile& operator=(const WinLogFile&) = delete;

  void Append(std::string_view line) override {
    // The handle has append access only, so each WriteFile lands whole at
    // the current end of the file, after any other instance's lines.
    DWORD written = 0;
    WriteFile(handle_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  }

 private:
  const HANDLE handle_;
};

}  // namespace

extern const char* const kLineEnd = "\r\n";

OpenedLog OpenForAppend(const std::string& path) {
  // Append-only access; every sharing mode, so that a second instance can
  // append at the same time and either one can move the file aside. The
  // handle is not inheritable, so the installer does not get it.
  HANDLE handle = CreateFileW(base::Widen(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  LARGE_INTEGER size{};
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileSizeEx(handle, &size)) {
    CloseHandle(handle);
    return {};
  }
  return {std::make_unique<WinLogFile>(handle), static_cast<std::int64_t>(size.QuadPart)};
}

bool RenameReplacing(const std::string& from, const std::string& to) {
  return MoveFileExW(base::Widen(from).c_str(), base::Widen(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '\\' || folder.back() == '/' ? folder + name : folder + "\\" + name;
}

void Now(std::tm* local, std::tm* utc) {
  const std::time_t now = std::time(nullptr);
  localtime_s(local, &now);
  gmtime_s(utc, &now);
}

std::uint64_t ProcessId() { return GetCurrentProcessId(); }

}  // namespace internal
}  // namespace runlog
