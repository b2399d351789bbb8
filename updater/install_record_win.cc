#include "updater/install_record.h"
#include "windows_utils/registry_key_win.h"

namespace updater {
namespace {

using windows_utils::RegistryKey;

// One REG_SZ value per field, named as the field (counts in decimal digits
// too), under HKEY_CURRENT_USER, the user's own hive: easy to read and to
// delete with reg.exe.
class RegistryStore final : public InstallStartStore {
 public:
  std::optional<InstallStart> Load() override {
    const RegistryKey key = RegistryKey::Open(HKEY_CURRENT_USER, kInstallStartKey, KEY_QUERY_VALUE);
    if (!key.valid()) return std::nullopt;
    InstallStart start;
    std::size_t counts_read = 0;
    for (const InstallStartField& field : InstallStartFields()) {
      // A missing value reads as empty: no text, and a count that is no number.
      if (!field.Set(start, key.ReadString(field.name).value_or(""))) return std::nullopt;
      if (field.count) ++counts_read;
    }
    if (!IsWholeInstallStart(start, counts_read)) return std::nullopt;
    return start;
  }

  void Save(const InstallStart& start) override {
    const RegistryKey key = RegistryKey::Create(HKEY_CURRENT_USER, kInstallStartKey, KEY_SET_VALUE);
    for (const InstallStartField& field : InstallStartFields()) key.WriteString(field.name, field.Get(start));
  }
};

}  // namespace

std::unique_ptr<InstallStartStore> UserInstallStartStore(const std::string&) {
  return std::make_unique<RegistryStore>();
}

}  // namespace updater
