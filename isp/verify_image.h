// Comparing a flash device with the image, by data or by block checksums.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace isp {

struct IspContext;

// Sum modulo 65536 of the block's words (two bytes each, low byte first); a
// last odd byte is not counted.
uint16_t BlockSum(const uint8_t* bytes, size_t len);

// Returns 0 for success, -1 for failure (the caller prints the message).
// The last byte of an odd-sized image is compared too: by data in its word's
// low byte, and under block sums by one extra data read of its 32-byte block.
int VerifyImage(IspContext& ctx, const std::string& file, int device, bool by_checksum);

}  // namespace isp
