// Incremental SHA-512, fed chunk by chunk while a download streams to disk.
// The platform's own crypto provides it: CNG (BCrypt) on Windows, OpenSSL's
// EVP interface elsewhere.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/error.h"

namespace installer_utils {

using Sha512Digest = std::array<std::uint8_t, 64>;

// Wrapped by every failure of the platform's digest: a state that cannot be
// made, fed or finished. Another download attempt would not cure it.
extern const base::Error errDigestUnavailable;  // "sha512: digest unavailable"

struct Sha512SumResult {
  Sha512Digest digest{};  // meaningful only when err is null
  base::Error err;        // wraps errDigestUnavailable
};

class Sha512 {
 public:
  virtual ~Sha512() = default;
  // A failure of the platform's digest is kept: every later Sum() fails.
  virtual void Update(const void* data, std::size_t size) = 0;
  // The digest of everything fed so far; the state stays usable. Fails
  // rather than yield a digest the platform did not compute.
  virtual Sha512SumResult Sum() const = 0;
};

struct NewSha512Result {
  std::unique_ptr<Sha512> hasher;  // set exactly when err is null
  base::Error err;                 // wraps errDigestUnavailable
};

NewSha512Result NewSha512();

// Makes the platform's digest fail for the life of the object, the way a
// broken crypto provider would (tests only; one at a time).
class ScopedSha512FaultForTesting {
 public:
  enum class Fault {
    kCreate,  // NewSha512 cannot make a state
    kSum,     // states made meanwhile cannot finish a digest
  };
  explicit ScopedSha512FaultForTesting(Fault fault);
  ~ScopedSha512FaultForTesting();
  ScopedSha512FaultForTesting(const ScopedSha512FaultForTesting&) = delete;
  ScopedSha512FaultForTesting& operator=(const ScopedSha512FaultForTesting&) = delete;

  // Asked by the platform code in place of its own call's result.
  static bool Active(Fault fault);
};

}  // namespace installer_utils
