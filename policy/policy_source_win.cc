#include <windows.h>

#include <chrono>
#include <random>
#include <string>

#include "base/utf.h"
#include "policy/policy_source.h"
#include "windows_utils/registry_key_win.h"

namespace policy {
namespace {

using windows_utils::RegistryKey;

constexpr char kPolicyKey[] = "SOFTWARE\\Policies\\Quarix\\VDIPluginUpdater";
// A policy text is short; a value far larger is not one.
constexpr DWORD kMaxTextBytes = 64 * 1024;

std::optional<RawValue> ReadValue(const RegistryKey& key, std::string_view name) {
  if (!key.valid()) return std::nullopt;
  const RegistryKey::ValueInfo info = key.Describe(name);
  if (info.status == ERROR_FILE_NOT_FOUND) return std::nullopt;
  RawValue raw;
  raw.type_name = windows_utils::RegistryTypeName(info.type);
  if (info.status != ERROR_SUCCESS && info.status != ERROR_MORE_DATA) {
    raw.type_name = "an unreadable value (error " + std::to_string(info.status) + ")";
    return raw;
  }
  if (info.type == REG_DWORD) {
    if (std::optional<DWORD> number = key.ReadDword(name)) {
      raw.type = RawValue::Type::kNumber;
      raw.number = *number;
    }
    return raw;
  }
  if ((info.type == REG_SZ || info.type == REG_EXPAND_SZ) && info.bytes <= kMaxTextBytes) {
    // A REG_EXPAND_SZ is read as written: a number policy takes its digits,
    // a text policy refuses it.
    if (std::optional<std::string> text = key.ReadString(name, info.type)) {
      raw.type = RawValue::Type::kText;
      raw.text = std::move(*text);
      raw.expandable = info.type == REG_EXPAND_SZ;
    }
  }
  return raw;
}

std::uint64_t MachineGuidHash() {
  const std::optional<std::string> guid =
      RegistryKey::Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Cryptography", KEY_QUERY_VALUE)
          .ReadString("MachineGuid");
  return guid ? HashText(*guid) : 0;
}

}  // namespace

Policies LoadPolicies() {
  const RegistryKey machine = RegistryKey::Open(HKEY_LOCAL_MACHINE, kPolicyKey, KEY_QUERY_VALUE);
  const RegistryKey user = RegistryKey::Open(HKEY_CURRENT_USER, kPolicyKey, KEY_QUERY_VALUE);
  return ReadPolicies([&](Scope scope, std::string_view name) {
    return ReadValue(scope == Scope::kMachine ? machine : user, name);
  });
}

std::uint64_t DelaySeed() {
  // Desktops cloned from one image share the MachineGuid until they are
  // generalised, but not their names; the random source differs anyway.
  wchar_t name[256] = {};
  DWORD length = 256;
  GetComputerNameExW(ComputerNamePhysicalDnsFullyQualified, name, &length);
  std::random_device device;
  return MixSeed({MachineGuidHash(), HashText(base::Narrow(name)), GetCurrentProcessId(),
                  static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()),
                  static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()),
                  (static_cast<std::uint64_t>(device()) << 32) | device()});
}

}  // namespace policy
