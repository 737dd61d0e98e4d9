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

// The burn's own check after trouble on the line (not the user's
// verification): flash `device` compared with the `size` bytes burned from
// `image`, by block sums as a verification by checksum does, from the KiB
// at or below `from` to the end. Prints its heading, its progress and, on
// success, its line; on a block that differs three times, where. True when
// every block matched.
bool CheckBurn(IspContext& ctx, const uint8_t* image, size_t size, int device, size_t from);

}  // namespace isp
