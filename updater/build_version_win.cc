/*
 * Reads the product version from a file's version resource and finds the path of the running
 * program. The resource is loaded whole; the language and code page pairs it lists are tried in
 * order, then the fixed fallback pairs. The first text that is not empty wins, and "" comes back
 * when there is none.
 */
#include <windows.h>

#include <cstdio>
#include <vector>

#include "base/utf.h"
#include "updater/build_version.h"

namespace updater {
namespace {

// Matches an entry of the resource's Translation list, two 16-bit words, which is read in place
// through this type; its fields must keep their size and order.
struct LangCodePage {
  WORD language;
  WORD code_page;
};

// Tried when the translation list is missing or names no usable block:
// US English and language-neutral, in Unicode and Windows-1252.
constexpr LangCodePage kFallbackPairs[] = {{0x0409, 0x04b0}, {0x0409, 0x04e4}, {0x0000, 0x04b0}};

std::wstring QueryString(const std::vector<BYTE>& data, LangCodePage pair) {
  wchar_t key[64];
  // The pair 0x0409, 0x04b0 makes the block name 040904b0.
  swprintf(key, 64, L"\\StringFileInfo\\%04x%04x\\ProductVersion", pair.language, pair.code_page);
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data.data(), key, &value, &length) || !value || length == 0) return {};
  // Up to the first NUL, never past the reported length.
  const wchar_t* text = static_cast<const wchar_t*>(value);
  size_t n = 0;
  while (n < length && text[n] != L'\0') ++n;
  return std::wstring(text, n);
}

}  // namespace

std::string ReadProductVersion(const std::string& path) {
  std::wstring wide_path = base::Widen(path);
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(wide_path.c_str(), &ignored);
  if (size == 0) return "";
  std::vector<BYTE> data(size);
  if (!GetFileVersionInfoW(wide_path.c_str(), 0, size, data.data())) return "";

  void* list = nullptr;
  UINT list_bytes = 0;
  if (VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &list, &list_bytes) && list) {
    const auto* pairs = static_cast<const LangCodePage*>(list);
    // The list's length is in bytes and each pair takes 4, so 8 bytes hold two pairs; a missing or
    // empty text just moves on to the next.
    for (UINT i = 0; i < list_bytes / sizeof(LangCodePage); ++i) {
      std::wstring version = QueryString(data, pairs[i]);
      if (!version.empty()) return base::Narrow(version);
    }
  }
  for (LangCodePage pair : kFallbackPairs) {
    std::wstring version = QueryString(data, pair);
    if (!version.empty()) return base::Narrow(version);
  }
  return "";
}

std::string OwnModulePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return "";
    // A path that does not fit is cut and n equals the buffer size, so only a smaller n means a
    // whole path. Otherwise the buffer doubles, from 260 to 520 and so on.
    if (n < buffer.size()) {
      buffer.resize(n);
      return base::Narrow(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace updater
