// Standard base64 (RFC 4648 alphabet, with "=" padding), the form in which
// the manifest service publishes package digests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace installer_utils {

std::string EncodeBase64(std::span<const std::uint8_t> bytes);

}  // namespace installer_utils
