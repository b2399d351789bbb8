// Reads a whole file for a test's check, also while the download holds it:
// the held file shares reading only with openers that in turn allow its
// writer to write and to rename it.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include "base/utf.h"
#endif

namespace installer_utils {

inline std::string ReadFileForTest(const std::string& path) {
#ifdef _WIN32
  HANDLE handle = CreateFileW(base::Widen(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return "";
  std::string out;
  char buffer[4096];
  DWORD n = 0;
  while (ReadFile(handle, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
  CloseHandle(handle);
  return out;
#else
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
#endif
}

}  // namespace installer_utils
