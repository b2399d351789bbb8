#include <windows.h>
#include <aclapi.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

#include "base/utf.h"
#include "installer_utils/file_ops.h"
#include "installer_utils/machine_folder.h"
#include "installer_utils/win32_error_win.h"

namespace installer_utils {
namespace {

// Owner BUILTIN\Administrators; a protected list (nothing inherited from
// above): SYSTEM and Administrators full control, Users read and execute,
// each for the folder, its subfolders and its files.
constexpr wchar_t kAdminOnlyFolderSddl[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)";

// Memory the security functions allocate with LocalAlloc.
struct LocalMemory {
  HLOCAL memory = nullptr;
  ~LocalMemory() {
    if (memory) LocalFree(memory);
  }
};

Principal PrincipalOf(PSID sid) {
  if (IsWellKnownSid(sid, WinLocalSystemSid)) return Principal::kSystem;
  if (IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) return Principal::kAdministrators;
  return Principal::kOther;
}

std::string SidText(PSID sid) {
  LocalMemory text;
  wchar_t* wide = nullptr;
  if (!ConvertSidToStringSidW(sid, &wide)) return "";
  text.memory = wide;
  return base::Narrow(wide);
}

bool Denies(BYTE ace_type) {
  return ace_type == ACCESS_DENIED_ACE_TYPE || ace_type == ACCESS_DENIED_OBJECT_ACE_TYPE ||
         ace_type == ACCESS_DENIED_CALLBACK_ACE_TYPE || ace_type == ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE;
}

// The SID of an entry that names one where the plain allow and deny
// entries do; an object entry's lies further on, and is not trusted here
// (such an entry counts as someone else's).
PSID PlainEntrySid(const ACE_HEADER* header) {
  switch (header->AceType) {
    case ACCESS_ALLOWED_ACE_TYPE:
    case ACCESS_DENIED_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
    case ACCESS_DENIED_CALLBACK_ACE_TYPE:
      return const_cast<DWORD*>(&reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header)->SidStart);
    default:
      return nullptr;
  }
}

}  // namespace

std::string MachineDataBase() {
  PWSTR path = nullptr;
  const HRESULT result = SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path);
  std::string folder;
  // Never the environment's value: the user who starts the run sets that.
  if (SUCCEEDED(result) && path) folder = base::Narrow(path);
  CoTaskMemFree(path);
  return folder;
}

base::Error MakeAdminOnlyFolder(const std::string& folder) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  LocalMemory descriptor;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdminOnlyFolderSddl, SDDL_REVISION_1,
                                                            &attributes.lpSecurityDescriptor, nullptr)) {
    return std::make_shared<PathError>("mkdir", folder, Win32Error(GetLastError()));
  }
  descriptor.memory = attributes.lpSecurityDescriptor;
  if (CreateDirectoryW(base::Widen(folder).c_str(), &attributes)) return nullptr;
  const DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS) return nullptr;
  return std::make_shared<PathError>("mkdir", folder, Win32Error(code));
}

FolderSecurityResult ReadFolderSecurity(const std::string& folder) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  LocalMemory descriptor;
  const DWORD status = GetNamedSecurityInfoW(base::Widen(folder).c_str(), SE_FILE_OBJECT,
                                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                             nullptr, &dacl, nullptr, &descriptor.memory);
  if (status != ERROR_SUCCESS) {
    return {{}, std::make_shared<PathError>("read the access list of", folder, Win32Error(status))};
  }
  FolderSecurity security;
  if (owner) {
    security.owner = PrincipalOf(owner);
    security.owner_name = SidText(owner);
  }
  security.has_access_list = dacl != nullptr;
  for (DWORD index = 0; dacl && index < dacl->AceCount; ++index) {
    void* ace = nullptr;
    if (!GetAce(dacl, index, &ace)) {
      return {{}, std::make_shared<PathError>("read the access list of", folder, Win32Error(GetLastError()))};
    }
    const auto* header = static_cast<const ACE_HEADER*>(ace);
    FolderSecurity::Entry entry;
    entry.allows = !Denies(header->AceType);
    // Every entry type keeps its mask right after the header.
    entry.mask = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(header)->Mask;
    if (PSID sid = PlainEntrySid(header)) {
      entry.principal = PrincipalOf(sid);
      entry.name = SidText(sid);
    }
    security.entries.push_back(std::move(entry));
  }
  return {std::move(security), nullptr};
}

}  // namespace installer_utils
