#include <windows.h>

#include "windows_utils/system_info.h"

namespace windows_utils {
namespace {

#ifndef IMAGE_FILE_MACHINE_ARM64
#define IMAGE_FILE_MACHINE_ARM64 0xAA64
#endif

using IsWow64Process2Fn = BOOL(WINAPI*)(HANDLE, USHORT*, USHORT*);
using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOEXW*);

template <typename Fn>
Fn LookUp(const wchar_t* module, const char* name) {
  HMODULE handle = GetModuleHandleW(module);
  if (!handle) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(handle, name)));
}

}  // namespace

bool IsArm64() {
  // Looked up at run time: releases before Windows 10 1709 lack it, and the
  // program must still start there.
  auto is_wow64_process2 = LookUp<IsWow64Process2Fn>(L"kernel32.dll", "IsWow64Process2");
  if (!is_wow64_process2) return false;
  USHORT process_machine = 0, native_machine = 0;
  if (!is_wow64_process2(GetCurrentProcess(), &process_machine, &native_machine)) return false;
  return native_machine == IMAGE_FILE_MACHINE_ARM64;
}

std::string OSVersionString() {
  // RtlGetVersion, unlike GetVersionEx, is not subject to manifest-based
  // version lies.
  OSVERSIONINFOEXW info{};
  static_assert(sizeof(info) == 284);
  info.dwOSVersionInfoSize = sizeof(info);
  if (auto rtl_get_version = LookUp<RtlGetVersionFn>(L"ntdll.dll", "RtlGetVersion")) {
    rtl_get_version(&info);
  }
  return FormatOSVersion(info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber);
}

}  // namespace windows_utils
