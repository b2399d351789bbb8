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

class Sha512 {
 public:
  virtual ~Sha512() = default;
  virtual void Update(const void* data, std::size_t size) = 0;
  // The digest of everything fed so far; the state stays usable.
  virtual Sha512Digest Sum() const = 0;
};

struct NewSha512Result {
  std::unique_ptr<Sha512> hasher;  // set exactly when err is null
  base::Error err;
};

NewSha512Result NewSha512();

}  // namespace installer_utils
