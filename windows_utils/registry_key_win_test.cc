/*
 * Runs RegistryKey against the real registry of the current user. The test writes one value of
 * each kind through a write-only key, reopens the key for reading, and compares what Describe,
 * ReadString and ReadDword make of each value. It deletes its key before and after, so one run
 * does not depend on the last.
 */
#include "windows_utils/registry_key_win.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/utf.h"

namespace windows_utils {
namespace {

constexpr const char* kTestKey = "Software\\Quarix\\VDIPluginUpdater\\RegistryKeyTest";

// Writes a value of any type as the registry's own tools would.
void WriteRaw(const RegistryKey& key, const char* name, DWORD type, const void* data, DWORD bytes) {
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(RegSetValueExW(key.get(), base::Widen(name).c_str(), 0, type, static_cast<const BYTE*>(data), bytes),
            ERROR_SUCCESS);
}

TEST(RegistryKeyTest, ValuesReadBackWithTheirTypes) {
  // Clears what an interrupted run may have left. The status is ignored because the key is
  // normally absent.
  RegistryKey::Delete(HKEY_CURRENT_USER, kTestKey);
  ASSERT_FALSE(RegistryKey::Open(HKEY_CURRENT_USER, kTestKey, KEY_QUERY_VALUE).valid());
  {
    // KEY_SET_VALUE alone is enough for writing. The block closes this handle before the values
    // are read through another.
    RegistryKey key = RegistryKey::Create(HKEY_CURRENT_USER, kTestKey, KEY_SET_VALUE);
    ASSERT_TRUE(key.valid());
    // The last two bytes are one non-ASCII character in UTF-8, so the text survives only if both
    // conversions work.
    EXPECT_TRUE(key.WriteString("Text", "26.43 \xC3\xA4"));
    EXPECT_TRUE(key.WriteString("Empty", ""));
    EXPECT_TRUE(key.WriteDword("Number", 900));
    const wchar_t expand[] = L"%TEMP%\\x";
    // sizeof counts the terminator: 8 characters and a NUL, 18 bytes.
    WriteRaw(key, "Expand", REG_EXPAND_SZ, expand, sizeof expand);
    const BYTE binary[] = {1, 2, 3};
    WriteRaw(key, "Binary", REG_BINARY, binary, sizeof binary);
  }
  const RegistryKey key = RegistryKey::Open(HKEY_CURRENT_USER, kTestKey, KEY_QUERY_VALUE);
  ASSERT_TRUE(key.valid());
  // `text` is what ReadString gives by default, `expandable` what it gives for REG_EXPAND_SZ,
  // `number` what ReadDword gives. At most one is set per row, which shows that no reader accepts
  // another's type.
  struct Case {
    const char* name;
    LSTATUS status;
    const char* type_name;
    std::optional<std::string> text, expandable;
    std::optional<DWORD> number;
  } cases[] = {
      {"Text", ERROR_SUCCESS, "REG_SZ", "26.43 \xC3\xA4", std::nullopt, std::nullopt},
      {"Empty", ERROR_SUCCESS, "REG_SZ", "", std::nullopt, std::nullopt},
      {"Number", ERROR_SUCCESS, "REG_DWORD", std::nullopt, std::nullopt, 900},
      {"Expand", ERROR_SUCCESS, "REG_EXPAND_SZ", std::nullopt, "%TEMP%\\x", std::nullopt},
      {"Binary", ERROR_SUCCESS, "REG_BINARY", std::nullopt, std::nullopt, std::nullopt},
      {"Missing", ERROR_FILE_NOT_FOUND, "REG_NONE", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const RegistryKey::ValueInfo info = key.Describe(c.name);
    EXPECT_EQ(info.status, c.status) << c.name;
    EXPECT_EQ(RegistryTypeName(info.type), c.type_name) << c.name;
    EXPECT_EQ(key.ReadString(c.name), c.text) << c.name;
    EXPECT_EQ(key.ReadString(c.name, REG_EXPAND_SZ), c.expandable) << c.name;
    EXPECT_EQ(key.ReadDword(c.name), c.number) << c.name;
  }
  EXPECT_EQ(RegistryTypeName(42), "registry type 42");
  // `key` is still open here. Windows allows the deletion, and later attempts to open the path
  // fail.
  EXPECT_EQ(RegistryKey::Delete(HKEY_CURRENT_USER, kTestKey), ERROR_SUCCESS);
  EXPECT_FALSE(RegistryKey::Open(HKEY_CURRENT_USER, kTestKey, KEY_QUERY_VALUE).valid());
}

}  // namespace
}  // namespace windows_utils
