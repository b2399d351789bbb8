#include <windows.h>
#include <bcrypt.h>

#include <string>

#include "installer_utils/sha512.h"

namespace installer_utils {
namespace {

using Fault = ScopedSha512FaultForTesting::Fault;

// The status of a call that could not be made (no provider) or that a test
// made fail.
constexpr NTSTATUS kCallFailed = static_cast<NTSTATUS>(0xC0000017L);  // STATUS_NO_MEMORY

// The algorithm provider is opened once for the process and never closed:
// CNG hands out a shareable, thread-safe handle for exactly this use.
BCRYPT_ALG_HANDLE Sha512Provider() {
  static BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA512_ALGORITHM, nullptr, 0))) {
      return static_cast<BCRYPT_ALG_HANDLE>(nullptr);
    }
    return handle;
  }();
  return provider;
}

class HashHandle {
 public:
  explicit HashHandle(BCRYPT_HASH_HANDLE handle = nullptr) : handle_(handle) {}
  HashHandle(const HashHandle&) = delete;
  HashHandle& operator=(const HashHandle&) = delete;
  ~HashHandle() {
    if (handle_) BCryptDestroyHash(handle_);
  }
  BCRYPT_HASH_HANDLE get() const { return handle_; }
  BCRYPT_HASH_HANDLE* out() { return &handle_; }

 private:
  BCRYPT_HASH_HANDLE handle_;
};

class CngSha512 final : public Sha512 {
 public:
  CngSha512() = default;
  HashHandle& handle() { return hash_; }

  void Update(const void* data, std::size_t size) override {
    // BCryptHashData takes a 32-bit length; feed very large spans in slices.
    auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
    while (size > 0 && !failed_) {
      ULONG slice = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
      if (!BCRYPT_SUCCESS(BCryptHashData(hash_.get(), bytes, slice, 0))) failed_ = true;
      bytes += slice;
      size -= slice;
    }
  }

  Sha512SumResult Sum() const override {
    if (failed_) return {{}, base::WrapWithText(errDigestUnavailable, "sha512: feeding the digest failed")};
    // Finishing consumes a hash object, so finish a duplicate.
    Sha512SumResult result;
    HashHandle copy;
    NTSTATUS duplicated = ScopedSha512FaultForTesting::Active(Fault::kSum)
                              ? kCallFailed
                              : BCryptDuplicateHash(hash_.get(), copy.out(), nullptr, 0, 0);
    if (!BCRYPT_SUCCESS(duplicated) ||
        !BCRYPT_SUCCESS(BCryptFinishHash(copy.get(), result.digest.data(), static_cast<ULONG>(result.digest.size()), 0))) {
      return {{}, base::WrapWithText(errDigestUnavailable, "sha512: cannot finish the digest")};
    }
    return result;
  }

 private:
  HashHandle hash_;
  bool failed_ = false;
};

}  // namespace

NewSha512Result NewSha512() {
  BCRYPT_ALG_HANDLE provider = Sha512Provider();
  auto hasher = std::make_unique<CngSha512>();
  NTSTATUS created = kCallFailed;
  if (provider && !ScopedSha512FaultForTesting::Active(Fault::kCreate)) {
    created = BCryptCreateHash(provider, hasher->handle().out(), nullptr, 0, nullptr, 0, 0);
  }
  if (!BCRYPT_SUCCESS(created)) {
    return {nullptr, base::WrapWithText(errDigestUnavailable, "sha512: cannot start a digest")};
  }
  return {std::move(hasher), nullptr};
}

}  // namespace installer_utils
