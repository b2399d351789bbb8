#include <windows.h>

#include <vector>

#include "base/utf.h"
#include "updater/launcher.h"

namespace updater {
namespace {

class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) CloseHandle(h_);
  }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

std::string EnvVar(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return "";
  std::wstring value(n, L'\0');
  n = GetEnvironmentVariableW(name, value.data(), n);
  value.resize(n);
  return base::Narrow(value);
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

bool IsAbsolute(const std::string& path) {
  return (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) ||
         (path.size() >= 2 && (path[0] == '\\' || path[0] == '/') && (path[1] == '\\' || path[1] == '/'));
}

bool IsFile(const std::string& path) {
  DWORD attributes = GetFileAttributesW(base::Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::string> Extensions(const std::string& program) {
  std::vector<std::string> extensions;
  std::string pathext = EnvVar(L"PATHEXT");
  for (const std::string& ext : Split(pathext.empty() ? ".COM;.EXE;.BAT;.CMD" : pathext, ';')) {
    if (!ext.empty() && ext[0] == '.') extensions.push_back(ext);
  }
  // A name that already carries an extension is tried as it stands first.
  if (program.find('.') != std::string::npos) extensions.insert(extensions.begin(), "");
  return extensions;
}

std::string FindWithExtension(const std::string& base_path, const std::vector<std::string>& extensions) {
  for (const std::string& ext : extensions) {
    if (IsFile(base_path + ext)) return base_path + ext;
  }
  return "";
}

// Same file: same volume and file index.
bool SameFile(const std::string& a, const std::string& b) {
  auto identify = [](const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    Handle h(CreateFileW(base::Widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return h.valid() && GetFileInformationByHandle(h.get(), &info);
  };
  BY_HANDLE_FILE_INFORMATION ia{}, ib{};
  if (!identify(a, ia) || !identify(b, ib)) return false;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
         ia.nFileIndexLow == ib.nFileIndexLow;
}

}  // namespace

LookPathResult LookPath(const std::string& program) {
  std::vector<std::string> extensions = Extensions(program);
  std::string found;
  for (const std::string& dir : Split(EnvVar(L"PATH"), ';')) {
    // Relative entries would resolve against the working directory.
    if (dir.empty() || !IsAbsolute(dir)) continue;
    std::string separator = (dir.back() == '\\' || dir.back() == '/') ? "" : "\\";
    found = FindWithExtension(dir + separator + program, extensions);
    if (!found.empty()) break;
  }
  if (found.empty()) return {"", base::NewError("exec: \"" + program + "\": executable file not found in %PATH%")};
  // A program of the same name in the working directory must not be the one
  // that runs; refuse unless it is the very file found above.
  std::string in_working_dir = FindWithExtension(".\\" + program, extensions);
  if (!in_working_dir.empty() && !SameFile(in_working_dir, found)) {
    return {"", base::NewError("exec: \"" + program +
                               "\": a program of that name in the current directory shadows the search path")};
  }
  return {found, nullptr};
}

namespace {

// The attribute list that names the only handles the child inherits.
class InheritedHandles {
 public:
  explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buffer_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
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
  if (base::Error err = RefuseBatchArguments(look.path, arguments)) return err;

  std::string command_line = QuoteWindowsArgument(look.path);
  for (const std::string& argument : arguments) command_line.append(" ").append(QuoteWindowsArgument(argument));
  std::wstring wide_command_line = base::Widen(command_line);

  // Inheritable, as standard handles must be; the attribute list below keeps
  // every other inheritable handle of this process (its own output, say)
  // from reaching the installer, which outlives it.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  auto open_null = [&inheritable](DWORD access) {
    return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr);
  };
  Handle null_in(open_null(GENERIC_READ));
  Handle null_out(open_null(GENERIC_WRITE));
  Handle null_err(open_null(GENERIC_WRITE));
  if (!null_in.valid() || !null_out.valid() || !null_err.valid()) {
    return LastError("could not start " + look.path + ": opening the null device");
  }
  InheritedHandles inherited({null_in.get(), null_out.get(), null_err.get()});
  if (!inherited.get()) return LastError("could not start " + look.path + ": listing the inherited handles");

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_in.get();
  startup.StartupInfo.hStdOutput = null_out.get();
  startup.StartupInfo.hStdError = null_err.get();
  startup.lpAttributeList = inherited.get();
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(base::Widen(look.path).c_str(), wide_command_line.data(), nullptr, nullptr,
                      /*bInheritHandles=*/TRUE, CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                      nullptr, &startup.StartupInfo, &process)) {
    return LastError("could not start " + look.path);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return nullptr;
}

}  // namespace updater
