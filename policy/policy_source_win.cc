#include <windows.h>

#include <chrono>
#include <random>
#include <string>

#include "base/utf.h"
#include "policy/policy_source.h"

namespace policy {
namespace {

constexpr wchar_t kPolicyKey[] = L"SOFTWARE\\Policies\\Quarix\\VDIPluginUpdater";
// A policy text is short; a value far larger is not one.
constexpr DWORD kMaxTextBytes = 64 * 1024;

class ScopedKey {
 public:
  ScopedKey() = default;
  ~ScopedKey() {
    if (key_) RegCloseKey(key_);
  }
  ScopedKey(const ScopedKey&) = delete;
  ScopedKey& operator=(const ScopedKey&) = delete;
  HKEY* receive() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

std::string TypeName(DWORD type) {
  switch (type) {
    case REG_SZ: return "REG_SZ";
    case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
    case REG_MULTI_SZ: return "REG_MULTI_SZ";
    case REG_BINARY: return "REG_BINARY";
    case REG_DWORD: return "REG_DWORD";
    case REG_QWORD: return "REG_QWORD";
    case REG_NONE: return "REG_NONE";
    default: return "registry type " + std::to_string(type);
  }
}

std::optional<RawValue> ReadValue(HKEY key, std::string_view name) {
  if (!key) return std::nullopt;
  const std::wstring wide_name = base::Widen(name);
  DWORD type = REG_NONE;
  DWORD size = 0;
  LSTATUS status = RegGetValueW(key, nullptr, wide_name.c_str(), RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, &size);
  if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
  RawValue raw;
  raw.type_name = TypeName(type);
  if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) {
    raw.type_name = "an unreadable value (error " + std::to_string(status) + ")";
    return raw;
  }
  if (type == REG_DWORD) {
    DWORD value = 0;
    size = sizeof value;
    if (RegGetValueW(key, nullptr, wide_name.c_str(), RRF_RT_REG_DWORD, nullptr, &value, &size) == ERROR_SUCCESS) {
      raw.type = RawValue::Type::kNumber;
      raw.number = value;
    }
    return raw;
  }
  if ((type == REG_SZ || type == REG_EXPAND_SZ) && size <= kMaxTextBytes) {
    // A REG_EXPAND_SZ is read as written: a number policy takes its digits,
    // a text policy refuses it.
    const DWORD flags = type == REG_SZ ? RRF_RT_REG_SZ : RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (RegGetValueW(key, nullptr, wide_name.c_str(), flags, nullptr, text.data(), &size) == ERROR_SUCCESS) {
      text.resize(wcsnlen(text.c_str(), text.size()));
      raw.type = RawValue::Type::kText;
      raw.text = base::Narrow(text);
      raw.expandable = type == REG_EXPAND_SZ;
    }
    return raw;
  }
  return raw;
}

void OpenPolicyKey(HKEY hive, ScopedKey& key) {
  // The 64-bit view: the key an administrator's tools write on x64 and ARM64.
  if (RegOpenKeyExW(hive, kPolicyKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.receive()) != ERROR_SUCCESS) {
    *key.receive() = nullptr;
  }
}

std::uint64_t MachineGuidHash() {
  wchar_t guid[64] = {};
  DWORD size = sizeof guid;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid",
                   RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, guid, &size) != ERROR_SUCCESS) {
    return 0;
  }
  return HashText(base::Narrow(guid));
}

}  // namespace

Policies LoadPolicies() {
  ScopedKey machine;
  ScopedKey user;
  OpenPolicyKey(HKEY_LOCAL_MACHINE, machine);
  OpenPolicyKey(HKEY_CURRENT_USER, user);
  return ReadPolicies([&](Scope scope, std::string_view name) {
    return ReadValue(scope == Scope::kMachine ? machine.get() : user.get(), name);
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
