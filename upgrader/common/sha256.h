// SHA-256 of a block of bytes, to tell whether an image is still byte for
// byte the one that was validated: a byte sum misses two swapped bytes, a
// digest does not.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace upg {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest Sha256(const void* data, std::size_t size);
inline Sha256Digest Sha256(const std::string& bytes) { return Sha256(bytes.data(), bytes.size()); }

// The digest in lower-case hexadecimal, 64 characters.
std::string Sha256Hex(const Sha256Digest& digest);

}  // namespace upg
