#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/utf.h"
#include "installer_utils/file_ops.h"
#include "installer_utils/win32_error_win.h"
#include "windows_utils/scoped_handle_win.h"

namespace installer_utils {
namespace {

// After a rename over `path` was denied: whether the file is there and
// this process may delete it (or another handle denies deletion), so that
// what stood in the way is a handle open on it, not the file's rights.
// The probe shares everything: it keeps no reader out.
bool IsOpenElsewhere(const std::string& path) {
  windows_utils::ScopedHandle probe(CreateFileW(base::Widen(path).c_str(), DELETE,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  return probe.valid() || GetLastError() == ERROR_SHARING_VIOLATION;
}

class WinOutputFile final : public OutputFile {
 public:
  WinOutputFile(windows_utils::ScopedHandle handle, std::string path)
      : handle_(std::move(handle)), path_(std::move(path)) {}

  Result Write(const char* data, std::size_t size) override {
    std::size_t done = 0;
    while (done < size) {
      DWORD slice = size - done > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size - done);
      DWORD n = 0;
      if (!WriteFile(handle_.get(), data + done, slice, &n, nullptr) || n == 0) {
        DWORD code = GetLastError();
        if (code == ERROR_SUCCESS) code = ERROR_DISK_FULL;
        return {done, std::make_shared<PathError>("write", path_, Win32Error(code))};
      }
      done += n;
    }
    return {done, nullptr};
  }

  void Close() override { handle_.reset(); }

  // Through the open handle, so the bytes checked are the bytes renamed:
  // nobody else can have moved this file aside meanwhile (it shares no
  // deletion) and put other bytes at its path.
  base::Error RenameTo(const std::string& to) override {
    if (marked_) return base::NewError("rename " + path_ + " " + to + ": the file is marked for removal");
    if (!RenameByHandle(to)) {
      const DWORD code = GetLastError();
      base::Error cause = Win32Error(code);
      if ((code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) && IsOpenElsewhere(to)) {
        cause = base::WrapWithText(errTargetOpenElsewhere, cause->Message());
      }
      return base::WrapWithText(cause, "rename " + path_ + " " + to + ": " + cause->Message());
    }
    Close();
    return nullptr;
  }

  // Marked for deletion through the handle; it goes when the handle closes.
  void Remove() override {
    MarkForRemoval();
    Close();
  }

  void MarkForRemoval() override {
    marked_ = true;
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    SetFileInformationByHandle(handle_.get(), FileDispositionInfo, &disposition, sizeof disposition);
  }

 private:
  bool RenameByHandle(const std::string& to) {
    // The rename takes the target in the kernel's own form, "\\??\\C:\\...".
    std::wstring wide_to = base::Widen(to);
    DWORD length = GetFullPathNameW(wide_to.c_str(), 0, nullptr, nullptr);
    if (length == 0) return false;
    std::wstring full(length, L'\0');
    length = GetFullPathNameW(wide_to.c_str(), length, full.data(), nullptr);
    if (length == 0 || length >= full.size()) return false;
    full.resize(length);
    const std::wstring target = L"\\??\\" + full;
    const DWORD name_bytes = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::vector<unsigned char> buffer(offsetof(FILE_RENAME_INFO, FileName) + name_bytes + sizeof(wchar_t), 0);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = name_bytes;
    std::copy(target.begin(), target.end(), info->FileName);
    return SetFileInformationByHandle(handle_.get(), FileRenameInfo, info, static_cast<DWORD>(buffer.size())) != 0;
  }

  windows_utils::ScopedHandle handle_;
  std::string path_;
  bool marked_ = false;
};

bool IsReparsePoint(HANDLE handle) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info)) return true;
  return (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

class WinInputFile final : public InputFile {
 public:
  WinInputFile(windows_utils::ScopedHandle handle, std::int64_t size, std::string path)
      : handle_(std::move(handle)), size_(size), path_(std::move(path)) {}

  std::int64_t Size() const override { return size_; }

  ReadResult Read(char* buffer, std::size_t size) override {
    DWORD slice = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD n = 0;
    if (!ReadFile(handle_.get(), buffer, slice, &n, nullptr)) {
      return {0, std::make_shared<PathError>("read", path_, Win32Error(GetLastError()))};
    }
    return {n, nullptr};
  }

  base::Error CheckPrivate() const override { return nullptr; }

 private:
  const windows_utils::ScopedHandle handle_;
  std::int64_t size_;
  std::string path_;
};

}  // namespace

namespace {

// A regular file opened for reading with `share` as the sharing mode. The
// link itself, never its target: a reparse point is opened as itself and
// then refused.
OpenInputResult OpenRegularFile(const std::string& path, DWORD share) {
  auto fail = [&path](base::Error cause, bool not_found) {
    return OpenInputResult{nullptr, std::make_shared<PathError>("open", path, std::move(cause)), not_found};
  };
  windows_utils::ScopedHandle handle(CreateFileW(base::Widen(path).c_str(), GENERIC_READ, share, nullptr,
                                                 OPEN_EXISTING,
                                                 FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!handle.valid()) {
    const DWORD code = GetLastError();
    return fail(Win32Error(code), code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = GetFileInformationByHandle(handle.get(), &info) != 0;
  if (!known || GetFileType(handle.get()) != FILE_TYPE_DISK ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return fail(base::NewError("not a regular file"), false);
  }
  const std::int64_t size = (static_cast<std::int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return {std::make_unique<WinInputFile>(std::move(handle), size, path), nullptr};
}

}  // namespace

OpenInputResult OpenRegularFileForReading(const std::string& path) {
  // Delete sharing: this reader (a mirror folder's file) never makes
  // another's rename or removal of the file fail for sharing.
  return OpenRegularFile(path, FILE_SHARE_READ | FILE_SHARE_DELETE);
}

OpenInputResult OpenRegularFileDenyingChanges(const std::string& path) {
  // Reading only: while this handle is open, an open for writing or deletion
  // fails for sharing, and so does a rename over the file; an open that
  // would fail now (another handle writes or may delete) fails here too.
  return OpenRegularFile(path, FILE_SHARE_READ);
}

OpenResult CreateTruncate(const std::string& path) {
  // No write sharing: a second writer's open fails with a sharing violation
  // before its CREATE_ALWAYS could empty this writer's file. No delete
  // sharing: nobody can move or delete the file while it is held; this
  // writer renames and removes it through its own handle (hence DELETE).
  // Readers that allow all that may look. A link or other reparse point at the path is opened
  // as itself, not followed, and refused.
  windows_utils::ScopedHandle handle(CreateFileW(base::Widen(path).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                                                 nullptr, CREATE_ALWAYS,
                                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.valid()) {
    const DWORD code = GetLastError();
    if (code == ERROR_SHARING_VIOLATION) {
      return {nullptr, std::make_shared<PathError>("open", path, errInUseByAnotherDownload)};
    }
    return {nullptr, std::make_shared<PathError>("open", path, Win32Error(code))};
  }
  if (IsReparsePoint(handle.get())) {
    return {nullptr, std::make_shared<PathError>("open", path, base::NewError("is a link or other reparse point"))};
  }
  return {std::make_unique<WinOutputFile>(std::move(handle), path), nullptr};
}

HeldFileState LookAtHeldFile(const std::string& path) {
  const std::wstring wide = base::Widen(path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return {};
  const std::int64_t size = (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  // Not sharing writing conflicts exactly with a writer's open handle (the
  // writer shares reading, so an unheld file opens); the handle closes at
  // once.
  windows_utils::ScopedHandle probe(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                                nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  const bool held = !probe.valid() && GetLastError() == ERROR_SHARING_VIOLATION;
  return {held, size};
}

bool IsHeldAgainstDeletion(const std::string& path) {
  // Only the right to delete is asked for, sharing everything: the open
  // fails for sharing exactly while another handle shares no deletion.
  windows_utils::ScopedHandle probe(CreateFileW(base::Widen(path).c_str(), DELETE,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  return !probe.valid() && GetLastError() == ERROR_SHARING_VIOLATION;
}

base::Error CheckPrivateFolder(const std::string&) { return nullptr; }

base::Error MakeFolderWithParents(const std::string& path) {
  if (path.empty()) return nullptr;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(base::Widen(path)), ec);
  if (ec) return std::make_shared<PathError>("mkdir", path, base::NewError(ec.message()));
  return nullptr;
}

}  // namespace installer_utils
