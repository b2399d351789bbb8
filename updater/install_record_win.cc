#include <windows.h>
#include <sddl.h>

#include "base/utf.h"
#include "updater/install_record.h"
#include "windows_utils/registry_key_win.h"
#include "windows_utils/scoped_handle_win.h"

namespace updater {
namespace {

using windows_utils::RegistryKey;
using windows_utils::ScopedHandle;

// The user's SID as text ("S-1-5-21-..."); "" when the token cannot say.
std::wstring UserSid() {
  ScopedHandle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.receive())) return L"";
  DWORD bytes = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &bytes);
  std::string buffer(bytes, '\0');
  if (bytes == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), bytes, &bytes)) return L"";
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return L"";
  std::wstring sid = text;
  LocalFree(text);
  return sid;
}

// Held mutex: released and closed on the thread that waited for it.
class MutexLock final : public InstallStartPlace::Lock {
 public:
  explicit MutexLock(ScopedHandle mutex) : mutex_(std::move(mutex)) {}
  ~MutexLock() override { ReleaseMutex(mutex_.get()); }

 private:
  ScopedHandle mutex_;
};

// The text of a record kept one value per field, as records were before
// kInstallStartValue: each value there as its "Name=value" line; nothing
// when none is there.
std::optional<std::string> FieldValuesAsText(const RegistryKey& key) {
  std::optional<std::string> text;
  for (const InstallStartField& field : InstallStartFields()) {
    if (std::optional<std::string> value = key.ReadString(field.name)) {
      text = text.value_or("") + field.name + "=" + *value + "\n";
    }
  }
  return text;
}

// The record's text form in one REG_SZ value under HKEY_CURRENT_USER, the
// user's own hive, written by one call, so that a reader never sees half a
// record. Runs that change it hold a mutex named for the user in the
// session's namespace.
class RegistryPlace final : public InstallStartPlace {
 public:
  Locked TakeLock() override {
    const std::wstring name = L"Local\\QuarixVDIUpdater.InstallerStart." + UserSid();
    ScopedHandle mutex(CreateMutexW(nullptr, FALSE, name.c_str()));
    if (!mutex.valid()) return {nullptr, base::NewError("cannot make the mutex " + base::Narrow(name))};
    // An owner that ended without releasing it leaves it abandoned: taken.
    const DWORD waited = WaitForSingleObject(mutex.get(), INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
      return {nullptr, base::NewError("cannot take the mutex " + base::Narrow(name))};
    }
    return {std::make_unique<MutexLock>(std::move(mutex)), nullptr};
  }

  Text Read() override {
    const RegistryKey key = RegistryKey::Open(HKEY_CURRENT_USER, kInstallStartKey, KEY_QUERY_VALUE);
    if (!key.valid()) return Text::Of(std::nullopt);
    if (std::optional<std::string> text = key.ReadString(kInstallStartValue)) return Text::Of(text);
    const RegistryKey::ValueInfo value = key.Describe(kInstallStartValue);
    if (value.status != ERROR_FILE_NOT_FOUND) {
      return Text::Ignored(base::NewError(std::string(kInstallStartValue) + " is " +
                                          windows_utils::RegistryTypeName(value.type) + ", not REG_SZ"));
    }
    // Records written before the one value keep counting.
    return Text::Of(FieldValuesAsText(key));
  }

  // One call writes the whole record; the values of the older form go
  // after it, so that the key holds one record only.
  void Write(const std::string& text) override {
    const RegistryKey key = RegistryKey::Create(HKEY_CURRENT_USER, kInstallStartKey, KEY_SET_VALUE);
    if (!key.WriteString(kInstallStartValue, text)) return;
    for (const InstallStartField& field : InstallStartFields()) {
      RegDeleteValueW(key.get(), base::Widen(field.name).c_str());
    }
  }
};

}  // namespace

std::unique_ptr<InstallStartPlace> UserInstallStartPlace(const std::string&) {
  return std::make_unique<RegistryPlace>();
}

}  // namespace updater
