/*
 * Starts a program on Windows without waiting for it, and answers the platform's questions of a
 * program search: which folders and extensions to try, what counts as absolute or runnable, and
 * whether two paths are one file. StartDetached resolves the name, checks the arguments against
 * batch files, quotes the command line, opens the null device for the three standard streams and
 * limits inheritance to those handles. A failure on the way returns an error, and no process is
 * left running.
 */
#include <windows.h>

#include <vector>

#include "base/path.h"
#include "base/strings.h"
#include "base/utf.h"
#include "updater/launcher.h"
#include "windows_utils/scoped_handle_win.h"

namespace updater {
namespace {

// The first call reports the size with the terminating null and the second the length without it,
// so the resize drops the terminator: `C:\x` gives 5, then 4. Unset and empty variables both come
// back as an empty string.
std::string EnvVar(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return "";
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(name, value.data(), n);
  value.resize(n);
  return base::Narrow(value);
}

}  // namespace

namespace internal {

SearchPath SearchPathFor(const std::string& program) {
  SearchPath search{EnvVar(L"PATH"), ';', "%PATH%", {}};
  // A name that already carries an extension is tried as it stands first.
  if (program.find('.') != std::string::npos) search.extensions.push_back("");
  std::string pathext = EnvVar(L"PATHEXT");
  if (pathext.empty()) pathext = ".COM;.EXE;.BAT;.CMD";
  // The order of PATHEXT is kept, and pieces without a leading dot are dropped, such as the empty
  // one in `.EXE;;.BAT`.
  for (std::string_view extension : base::Split(pathext, ';')) {
    if (extension.starts_with('.')) search.extensions.emplace_back(extension);
  }
  return search;
}

// `C:tools` and `\tools` are rejected because they depend on a current folder or drive. The size
// checks come first so that the indexing stays in range.
bool IsAbsoluteFolder(std::string_view folder) {
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  // "D:\..." or "\\server\share...".
  return (folder.size() >= 3 && folder[1] == ':' && separator(folder[2])) ||
         (folder.size() >= 2 && separator(folder[0]) && separator(folder[1]));
}

std::string InFolder(std::string_view folder, const std::string& program) {
  return base::JoinPath(std::string(folder), program);
}

bool IsRunnable(const std::string& path) {
  DWORD attributes = GetFileAttributesW(base::Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Same file: same volume and file index.
bool SameFile(const std::string& a, const std::string& b) {
  // Access 0 suffices to query the file's identity, and full sharing avoids a conflict with others
  // that have the file open.
  auto identify = [](const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    windows_utils::ScopedHandle file(CreateFileW(base::Widen(path).c_str(), 0,
                                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return file.valid() && GetFileInformationByHandle(file.get(), &info);
  };
  BY_HANDLE_FILE_INFORMATION ia{}, ib{};
  // A file that cannot be opened counts as different.
  if (!identify(a, ia) || !identify(b, ib)) return false;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
         ia.nFileIndexLow == ib.nFileIndexLow;
}

}  // namespace internal

namespace {

// The attribute list that names the only handles the child inherits.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    // This call is meant to fail: it only reports the bytes needed for a list with one attribute.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buffer_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    // Kept apart from `list_`, because a list that was initialized but could not be filled must
    // still be deleted.
    initialized_ = true;
    if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                  handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      list_ = list;
    }
  }
  ~InheritedHandles() {
    if (initialized_) DeleteProcThreadAttributeList(reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data()));
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;

  // Null when the list could not be made.
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;  // must outlive the list, which points at it
  std::vector<char> buffer_;
  bool initialized_ = false;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

base::Error LastError(const std::string& what) {
  return base::NewError(what + ": error " + std::to_string(GetLastError()));
}

}  // namespace

base::Error StartDetached(const std::string& program, const std::vector<std::string>& arguments) {
  LookPathResult look = LookPath(program);
  if (look.err) return look.err;
  // The check uses the resolved path: `msiexec` alone does not show that the search ended at
  // `msiexec.bat`.
  if (base::Error err = RefuseBatchArguments(look.path, arguments)) return err;

  std::string command_line = QuoteWindowsArgument(look.path);
  for (const std::string& argument : arguments) command_line.append(" ").append(QuoteWindowsArgument(argument));
  // A writable buffer, since CreateProcessW may modify the command line in place.
  std::wstring wide_command_line = base::Widen(command_line);

  // Inheritable, as standard handles must be; the attribute list below keeps
  // every other inheritable handle of this process (its own output, say)
  // from reaching the installer, which outlives it.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  auto open_null = [&inheritable](DWORD access) {
    return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr);
  };
  windows_utils::ScopedHandle null_in(open_null(GENERIC_READ));
  windows_utils::ScopedHandle null_out(open_null(GENERIC_WRITE));
  windows_utils::ScopedHandle null_err(open_null(GENERIC_WRITE));
  if (!null_in.valid() || !null_out.valid() || !null_err.valid()) {
    return LastError("could not start " + look.path + ": opening the null device");
  }
  InheritedHandles inherited({null_in.get(), null_out.get(), null_err.get()});
  if (!inherited.get()) return LastError("could not start " + look.path + ": listing the inherited handles");

  STARTUPINFOEXW startup{};
  // The size of the extended structure, which goes with EXTENDED_STARTUPINFO_PRESENT so that the
  // attribute list is read.
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_in.get();
  startup.StartupInfo.hStdOutput = null_out.get();
  startup.StartupInfo.hStdError = null_err.get();
  startup.lpAttributeList = inherited.get();
  PROCESS_INFORMATION process{};
  // The full path is passed as the application name, so Windows does no search of its own.
  // Inheritance must be on for the handle list to work.
  if (!CreateProcessW(base::Widen(look.path).c_str(), wide_command_line.data(), nullptr, nullptr,
                      /*bInheritHandles=*/TRUE, CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                      nullptr, &startup.StartupInfo, &process)) {
    return LastError("could not start " + look.path);
  }
  // Not waited for: the handles go at once.
  windows_utils::ScopedHandle thread(process.hThread), child(process.hProcess);
  return nullptr;
}

}  // namespace updater
