// The folder an elevated run (an administrator updating a golden image, or
// the system account) keeps its packages in, instead of the user's own cache
// folder: one that only SYSTEM and Administrators can change, so that no
// process of the same user without those rights can swap the package the
// installer is started on with full rights.
//
// The folders are made with an explicit, protected access list: SYSTEM and
// BUILTIN\Administrators full control, BUILTIN\Users read and execute,
// nothing inherited from above. Each level is checked before use: a level
// that anyone else owns or could write (made beforehand by a user, say) is
// not used, and the run fails rather than fall back to the user's folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace installer_utils {

// Under the machine's application data folder (%ProgramData%), which every
// user may read and add folders to, hence a checked chain of our own.
inline constexpr const char* kMachineFolderLevels[] = {"Quarix", "VDIPluginUpdater", "packages"};

// The folders from the one right under `program_data` down to the packages
// folder, outermost first; empty without `program_data`.
std::vector<std::string> MachineFolderChain(const std::string& program_data);

// Who a folder's owner or an access entry names, as far as the check cares.
enum class Principal { kSystem, kAdministrators, kOther };

// A folder's owner and access list as the system reports them.
struct FolderSecurity {
  struct Entry {
    bool allows = true;  // false: an entry that denies (it can only take rights away)
    Principal principal = Principal::kOther;
    std::string name;        // how messages name the principal (a SID string)
    std::uint32_t mask = 0;  // the access mask as Windows defines its bits
  };
  Principal owner = Principal::kOther;
  std::string owner_name;
  bool has_access_list = false;  // no list at all grants everyone everything
  std::vector<Entry> entries;
};

// Access mask bits that let their holder change a folder or what it holds:
// add files or folders, write data or attributes, delete children or the
// folder, rewrite its access list or owner, and the generic rights that
// include writing.
inline constexpr std::uint32_t kChangingAccess = 0x00000002u |  // FILE_ADD_FILE / FILE_WRITE_DATA
                                                 0x00000004u |  // FILE_ADD_SUBDIRECTORY / FILE_APPEND_DATA
                                                 0x00000010u |  // FILE_WRITE_EA
                                                 0x00000040u |  // FILE_DELETE_CHILD
                                                 0x00000100u |  // FILE_WRITE_ATTRIBUTES
                                                 0x00010000u |  // DELETE
                                                 0x00040000u |  // WRITE_DAC
                                                 0x00080000u |  // WRITE_OWNER
                                                 0x02000000u |  // MAXIMUM_ALLOWED
                                                 0x10000000u |  // GENERIC_ALL
                                                 0x40000000u;   // GENERIC_WRITE

// Nil when only SYSTEM and Administrators can change `folder`: one of them
// owns it (an owner may always rewrite the access list) and no entry that
// allows anything grants anyone else a changing right, whether for the
// folder itself or only for what it will hold (an inherited-only entry).
base::Error CheckAdminOnlyFolder(const std::string& folder, const FolderSecurity& security);

// The platform's side (machine_folder_win.cc; on POSIX an elevated run is
// never detected and the rest fails).
//
// The machine's application data folder; empty when the system cannot say.
std::string MachineDataBase();
// Makes `folder` (its parent must exist) with the access list above; a
// folder already there is left as it is, for the check to judge.
base::Error MakeAdminOnlyFolder(const std::string& folder);
struct FolderSecurityResult {
  FolderSecurity security;
  base::Error err;
};
FolderSecurityResult ReadFolderSecurity(const std::string& folder);

// Makes every level of `chain` that is missing, then checks each (the first
// failure): a level above the packages folder that someone else could
// change would let them move the packages folder aside and put their own.
base::Error MakeAdminOnlyFolders(const std::vector<std::string>& chain);
base::Error CheckAdminOnlyFolders(const std::vector<std::string>& chain);

}  // namespace installer_utils
