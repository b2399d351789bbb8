#include "windows_utils/elevation_win.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace windows_utils {
namespace {

// An elevated token is one in which the Administrators group counts; a
// standard user's token lacks the group, and an administrator's filtered
// token holds it for denial only, where CheckTokenMembership does not count
// it.
TEST(ElevationTest, AnElevatedRunIsOneWhoseAdministratorsGroupCounts) {
  SID_IDENTIFIER_AUTHORITY nt_authority = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  ASSERT_TRUE(AllocateAndInitializeSid(&nt_authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0,
                                       0, 0, 0, 0, 0, &administrators));
  BOOL member = FALSE;
  const BOOL checked = CheckTokenMembership(nullptr, administrators, &member);
  FreeSid(administrators);
  ASSERT_TRUE(checked);
  EXPECT_EQ(IsElevated(), member != FALSE);
}

}  // namespace
}  // namespace windows_utils
