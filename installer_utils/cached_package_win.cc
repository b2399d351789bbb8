/*
 * Opens a regular file on Windows and reads it through its handle. OpenRegularFileForReading
 * checks the opened handle and passes it to WinInputFile, which closes it when destroyed. The
 * sharing mode leaves out writing, so while the handle is open the file cannot be opened for
 * writing.
 */
#include <windows.h>

#include "base/utf.h"
#include "installer_utils/cached_package.h"

namespace installer_utils {
namespace {

base::Error LastError(const std::string& what) {
  return base::NewError(what + ": error " + std::to_string(GetLastError()));
}

class WinInputFile final : public InputFile {
 public:
  WinInputFile(HANDLE handle, std::int64_t size) : handle_(handle), size_(size) {}
  ~WinInputFile() override { CloseHandle(handle_); }
  WinInputFile(const WinInputFile&) = delete;
  WinInputFile& operator=(const WinInputFile&) = delete;

  Result Read(char* buffer, std::size_t size) override {
    DWORD read = 0;
    // ReadFile takes a 32-bit count; a larger request is cut to MAXDWORD and comes back as a short
    // read.
    const DWORD asked = size > MAXDWORD ? MAXDWORD : static_cast<DWORD>(size);
    if (!ReadFile(handle_, buffer, asked, &read, nullptr)) return {0, LastError("ReadFile")};
    return {read, nullptr};
  }
  std::int64_t Size() const override { return size_; }

 private:
  const HANDLE handle_;
  const std::int64_t size_;
};

}  // namespace

OpenInputResult OpenRegularFileForReading(const std::string& path) {
  // The reparse point itself is opened, never its target. Another instance
  // may still replace the file by a rename meanwhile (delete sharing): this
  // handle keeps reading the bytes it opened.
  HANDLE handle = CreateFileW(base::Widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {nullptr, LastError("open " + path)};
  BY_HANDLE_FILE_INFORMATION info{};
  // Pipes and devices can be opened by path too, hence the type check. The order matters: the
  // attributes mean something only after GetFileInformationByHandle has filled info.
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    CloseHandle(handle);
    return {nullptr, base::NewError("open " + path + ": not a regular file")};
  }
  // The high half is widened before the shift, which would otherwise not fit in 32 bits: high 1
  // and low 0 give 4294967296.
  const std::int64_t size = (static_cast<std::int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return {std::make_unique<WinInputFile>(handle, size), nullptr};
}

}  // namespace installer_utils
