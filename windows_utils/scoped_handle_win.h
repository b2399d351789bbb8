// Move-only owners of Win32 handles, each closed by its own function at the
// end of its scope: the one way the program holds a handle, as
// base::ScopedFd holds a POSIX file descriptor.
#pragma once

#include <windows.h>

#include <utility>

namespace windows_utils {

// Owns one handle of the kind `Traits` describes:
//   using Handle = ...;                  the handle's type
//   static Handle Invalid();             the value that owns nothing
//   static bool IsValid(Handle handle);  whether `handle` must be closed
//   static void Close(Handle handle);
template <typename Traits>
class ScopedGeneric {
 public:
  using Handle = typename Traits::Handle;

  ScopedGeneric() = default;
  explicit ScopedGeneric(Handle handle) : handle_(handle) {}
  ~ScopedGeneric() { reset(); }
  ScopedGeneric(ScopedGeneric&& other) noexcept : handle_(other.release()) {}
  ScopedGeneric& operator=(ScopedGeneric&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ScopedGeneric(const ScopedGeneric&) = delete;
  ScopedGeneric& operator=(const ScopedGeneric&) = delete;

  bool valid() const { return Traits::IsValid(handle_); }
  Handle get() const { return handle_; }

  // Where a Win32 call writes the handle it opens; a handle held until now
  // is closed first.
  Handle* receive() {
    reset();
    return &handle_;
  }
  // Closes the handle held until now and takes `handle`.
  void reset(Handle handle = Traits::Invalid()) {
    if (Traits::IsValid(handle_)) Traits::Close(handle_);
    handle_ = handle;
  }
  // Gives the handle up without closing it.
  Handle release() { return std::exchange(handle_, Traits::Invalid()); }

 private:
  Handle handle_ = Traits::Invalid();
};

// Kernel objects closed with CloseHandle: files, processes, threads. Calls
// that fail return either null or INVALID_HANDLE_VALUE; neither is closed.
struct KernelHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() { return nullptr; }
  static bool IsValid(Handle handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
  static void Close(Handle handle) { ::CloseHandle(handle); }
};
using ScopedHandle = ScopedGeneric<KernelHandleTraits>;

// An event log source from RegisterEventSourceW.
struct EventSourceTraits {
  using Handle = HANDLE;
  static Handle Invalid() { return nullptr; }
  static bool IsValid(Handle handle) { return handle != nullptr; }
  static void Close(Handle handle) { ::DeregisterEventSource(handle); }
};
using ScopedEventSource = ScopedGeneric<EventSourceTraits>;

// An open registry key; see registry_key_win.h for reading and writing it.
struct RegistryKeyTraits {
  using Handle = HKEY;
  static Handle Invalid() { return nullptr; }
  static bool IsValid(Handle handle) { return handle != nullptr; }
  static void Close(Handle handle) { ::RegCloseKey(handle); }
};
using ScopedKey = ScopedGeneric<RegistryKeyTraits>;

}  // namespace windows_utils
