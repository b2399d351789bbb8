#include <windows.h>

#include <filesystem>
#include <system_error>

#include "base/utf.h"
#include "installer_utils/file_ops.h"

namespace installer_utils {
namespace {

base::Error Win32Error(DWORD code) {
  wchar_t* text = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message;
  if (length > 0 && text) message = base::Narrow(std::wstring_view(text, length));
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
    message.pop_back();
  }
  if (message.empty()) message = "Win32 error " + std::to_string(code);
  return base::NewError(message);
}

class WinOutputFile final : public OutputFile {
 public:
  WinOutputFile(HANDLE handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  ~WinOutputFile() override { Close(); }

  Result Write(const char* data, std::size_t size) override {
    std::size_t done = 0;
    while (done < size) {
      DWORD slice = size - done > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size - done);
      DWORD n = 0;
      if (!WriteFile(handle_, data + done, slice, &n, nullptr) || n == 0) {
        DWORD code = GetLastError();
        if (code == ERROR_SUCCESS) code = ERROR_DISK_FULL;
        return {done, std::make_shared<PathError>("write", path_, Win32Error(code))};
      }
      done += n;
    }
    return {done, nullptr};
  }

  void Close() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

  // While the handle is open: it shares deletion (which renaming is), so
  // the rename by path goes through, and it shares no writing, so no other
  // writer can have opened the file in between.
  base::Error RenameTo(const std::string& to) override {
    if (!MoveFileExW(base::Widen(path_).c_str(), base::Widen(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
      base::Error cause = Win32Error(GetLastError());
      return base::WrapWithText(cause, "rename " + path_ + " " + to + ": " + cause->Message());
    }
    Close();
    return nullptr;
  }

  // Marked for deletion while held; it goes when the handle closes.
  void Remove() override {
    RemoveFile(path_);
    Close();
  }

 private:
  HANDLE handle_;
  std::string path_;
};

}  // namespace

void RemoveFile(const std::string& path) { DeleteFileW(base::Widen(path).c_str()); }

OpenResult CreateTruncate(const std::string& path) {
  // No write sharing: a second writer's open fails with a sharing violation
  // before its CREATE_ALWAYS could empty this writer's file. Readers may
  // look, and deletion is shared so that this writer can rename or remove
  // the file by its path while it still holds it.
  HANDLE handle = CreateFileW(base::Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return {nullptr, std::make_shared<PathError>("open", path, Win32Error(GetLastError()))};
  }
  return {std::make_unique<WinOutputFile>(handle, path), nullptr};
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
