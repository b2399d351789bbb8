/*
 * Opens an MSI as an installer database, fetches two rows of its Property table and the Word Count
 * of its summary information, and hands them to ContextOf and DescribeFacts. The first step that
 * fails ends the read with kUnknown, empty facts and that step's error; a missing row is no
 * failure but an absent fact. The MSI handles sit in ScopedMsiHandle objects, so the early returns
 * close them too.
 */
#include <windows.h>
#include <msi.h>
#include <msidefs.h>
#include <msiquery.h>

#include "base/utf.h"
#include "installer_utils/install_context.h"
#include "windows_utils/scoped_handle_win.h"

namespace installer_utils {
namespace {

// Databases, views, records and summary information: closed with MsiCloseHandle.
struct MsiHandleTraits {
  using Handle = MSIHANDLE;
  static Handle Invalid() { return 0; }
  static bool IsValid(Handle handle) { return handle != 0; }
  static void Close(Handle handle) { ::MsiCloseHandle(handle); }
};
using ScopedMsiHandle = windows_utils::ScopedGeneric<MsiHandleTraits>;

// MSIDBOPEN_READONLY: the database is read and never committed.
const LPCWSTR kReadOnly = nullptr;

base::Error MsiError(const std::string& what, UINT status) {
  return base::NewError(what + ": error " + std::to_string(status));
}

struct PropertyRead {
  std::optional<std::string> value;  // nothing when the table has no row for it
  base::Error err;
};

// One row of the package's Property table.
PropertyRead ReadProperty(MSIHANDLE database, const std::wstring& name) {
  // The name goes into the query as it is, so it must not contain a single quote; both callers
  // pass a fixed literal.
  const std::wstring query = L"SELECT `Value` FROM `Property` WHERE `Property`='" + name + L"'";
  ScopedMsiHandle view;
  if (UINT status = MsiDatabaseOpenViewW(database, query.c_str(), view.receive())) {
    return {std::nullopt, MsiError("reading the Property table", status)};
  }
  if (UINT status = MsiViewExecute(view.get(), 0)) {
    return {std::nullopt, MsiError("reading the Property table", status)};
  }
  ScopedMsiHandle record;
  const UINT fetched = MsiViewFetch(view.get(), record.receive());
  // No row is an ordinary answer, so it gives no value and no error; ContextOf relies on this to
  // see an absent ALLUSERS as per user.
  if (fetched == ERROR_NO_MORE_ITEMS) return {std::nullopt, nullptr};
  if (fetched != ERROR_SUCCESS) return {std::nullopt, MsiError("reading " + base::Narrow(name), fetched)};
  // The string is fetched in two calls. The first has no room and just reports the length without
  // the terminator, so ERROR_MORE_DATA is expected. For "1" it sets size to 1; the buffer then
  // gets 2 characters and size is passed as 2, terminator included. The second call sets size back
  // to 1, and the resize drops the terminator.
  DWORD size = 0;
  wchar_t empty[1] = L"";
  UINT status = MsiRecordGetStringW(record.get(), 1, empty, &size);
  if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) {
    return {std::nullopt, MsiError("reading " + base::Narrow(name), status)};
  }
  std::wstring value(size + 1, L'\0');
  size = static_cast<DWORD>(value.size());
  if ((status = MsiRecordGetStringW(record.get(), 1, value.data(), &size)) != ERROR_SUCCESS) {
    return {std::nullopt, MsiError("reading " + base::Narrow(name), status)};
  }
  value.resize(size);
  return {base::Narrow(value), nullptr};
}

struct WordCountRead {
  std::uint32_t value = 0;
  base::Error err;
};

WordCountRead ReadWordCount(MSIHANDLE database) {
  ScopedMsiHandle summary;
  // An update count of 0 opens the summary information for reading alone.
  if (UINT status = MsiGetSummaryInformationW(database, nullptr, 0, summary.receive())) {
    return {0, MsiError("reading the summary information", status)};
  }
  // The call reports in type which of its outputs it filled; value counts just when type is VT_I4.
  UINT type = 0;
  INT value = 0;
  FILETIME unused_time{};
  DWORD unused_size = 0;
  if (UINT status = MsiSummaryInfoGetPropertyW(summary.get(), PID_WORDCOUNT, &type, &value, &unused_time, nullptr,
                                               &unused_size)) {
    return {0, MsiError("reading the Word Count", status)};
  }
  // A package without the property says nothing about elevation: 0.
  return {type == VT_I4 ? static_cast<std::uint32_t>(value) : 0, nullptr};
}

}  // namespace

PackageContext ReadPackageContext(const std::string& path) {
  ScopedMsiHandle database;
  if (UINT status = MsiOpenDatabaseW(base::Widen(path).c_str(), kReadOnly, database.receive())) {
    return {InstallContext::kUnknown, "", MsiError("opening " + path + " as an installer database", status)};
  }
  MsiContextFacts facts;
  PropertyRead all_users = ReadProperty(database.get(), L"ALLUSERS");
  if (all_users.err) return {InstallContext::kUnknown, "", all_users.err};
  PropertyRead per_user = ReadProperty(database.get(), L"MSIINSTALLPERUSER");
  if (per_user.err) return {InstallContext::kUnknown, "", per_user.err};
  WordCountRead word_count = ReadWordCount(database.get());
  if (word_count.err) return {InstallContext::kUnknown, "", word_count.err};
  facts.all_users = std::move(all_users.value);
  facts.install_per_user = std::move(per_user.value);
  facts.word_count = word_count.value;
  return {ContextOf(facts), DescribeFacts(facts), nullptr};
}

}  // namespace installer_utils
