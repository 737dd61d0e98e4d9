#include "isp/verify_image.h"

#include <memory>
#include <new>

#include "isp/isp_context.h"
#include "isp/program_image.h"
#include "isp/tool_output.h"
#include "isp/wire.h"

namespace isp {

uint16_t BlockSum(const uint8_t* bytes, size_t len) {
  uint16_t sum = 0;
  for (size_t i = 0; i + 1 < len; i += 2)
    sum = static_cast<uint16_t>(sum + (bytes[i] | (bytes[i + 1] << 8)));
  return sum;
}

namespace {

constexpr size_t kDataStep = 32;
constexpr size_t kSumStep = 1024;

// True when the response matches the block; prints the mismatch report.
bool Matches(IspContext& ctx, const Frame& response, const uint8_t* block, size_t len,
             bool by_checksum) {
  if (by_checksum) {
    uint16_t sum = BlockSum(block, len);
    if (response[1] == sum) return true;
    ctx.console.Write(Format("response[1] = %04x, checksum = %04x \n", response[1], sum));
    ctx.console.Write("\nCommunication Error, Try again.....\n");
    return false;
  }
  // A response holds at most 16 data words. The last word of an odd-sized
  // image holds one image byte, its low byte; its high byte is the burn's
  // filler (zero as sent, or left erased by a boot loader that stores only
  // the image's bytes), so only the low byte is compared there.
  for (size_t w = 0; 2 * w < len && w < 16; ++w) {
    const bool odd_end = 2 * w + 1 == len;
    const uint16_t mask = odd_end ? 0x00FF : 0xFFFF;
    const uint16_t expected = static_cast<uint16_t>(block[2 * w] | (odd_end ? 0 : block[2 * w + 1] << 8));
    if ((response[1 + w] & mask) != expected) {
      ctx.console.Write(Format("\nCommunication Error, response = %04x,%04x,%04x,Try again.....\n",
                               response[0], response[1], response[2]));
      return false;
    }
  }
  return true;
}

// Reads the block at `pos`; its first read follows the set-up or the
// previous block's read. Every read moves the boot loader on by a block,
// the one that failed too, so each further attempt (three in all) asks for
// the block again with a set-up at `pos` first.
bool ReadBlock(IspContext& ctx, uint16_t op, int device, size_t size, size_t pos,
               Frame& response) {
  for (int attempt = 1; attempt <= 3; ++attempt) {
    if (attempt > 1 && !Setup(ctx, op, device, pos, size, response)) return false;
    Frame read = MakeCommand(ISP_READ);
    if (Exchange(ctx, read, response)) return true;
  }
  return false;
}

// Who compares: the user's verification, or the burn's own check after
// trouble on the line; they differ in what they print only.
enum class Comparer { Verification, BurnCheck };

// Reads the block at `pos` and compares it: up to three comparisons, each
// repeat after a fresh set-up at `pos`.
bool CheckBlock(IspContext& ctx, uint16_t op, int device, const uint8_t* image, size_t size,
                size_t pos, Comparer who) {
  const bool by_checksum = op == OP_READ_SUM;
  const size_t step = by_checksum ? kSumStep : kDataStep;
  const size_t len = size - pos < step ? size - pos : step;
  Frame response{};
  if (!ReadBlock(ctx, op, device, size, pos, response)) return false;
  for (int comparison = 1;; ++comparison) {
    if (Matches(ctx, response, image + pos, len, by_checksum)) return true;
    if (!Setup(ctx, op, device, pos, size, response)) return false;
    if (!ReadBlock(ctx, op, device, size, pos, response)) return false;
    if (comparison == 3) {
      const unsigned at = static_cast<unsigned>(pos);
      ctx.console.Write(who == Comparer::BurnCheck ? Format("\nBurned flash differs at %05x\n", at)
                                                   : Format("\nVerification failure at %05x\n", at));
      return false;
    }
  }
}

// The block sums cover whole words only, so the last byte of an odd-sized
// image is read back by data: a set-up at its 32-byte block, then that
// block compared as by data.
bool CheckOddTail(IspContext& ctx, int device, const uint8_t* image, size_t size, Comparer who) {
  const size_t pos = (size - 1) / kDataStep * kDataStep;
  Frame response{};
  if (!Setup(ctx, OP_READ_DATA, device, pos, size, response)) return false;
  return CheckBlock(ctx, OP_READ_DATA, device, image, size, pos, who);
}

// Compares the device with the image from `from` (a multiple of the step)
// to its end: a set-up at `from` for the rest of the image, then block by
// block, the progress at each KiB; under block sums the last byte of an
// odd-sized image too.
bool CompareFrom(IspContext& ctx, uint16_t op, int device, const uint8_t* image, size_t size,
                 size_t from, Comparer who) {
  const size_t step = op == OP_READ_SUM ? kSumStep : kDataStep;
  Frame response{};
  if (!Setup(ctx, op, device, from, size - from, response)) return false;
  for (size_t pos = from; pos < size; pos += step) {
    if (pos % output::kBytesPerDot == 0)
      ctx.console.Write(Format("\r%0*x", output::kPositionDigits, static_cast<unsigned>(pos)));
    if (!CheckBlock(ctx, op, device, image, size, pos, who)) return false;
  }
  return op != OP_READ_SUM || size % 2 == 0 || CheckOddTail(ctx, device, image, size, who);
}

}  // namespace

int VerifyImage(IspContext& ctx, const std::string& file, int device, bool by_checksum) {
  std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[kImageCapacity + kImageFiller]);
  if (!image) {
    ctx.console.Write("Not enough memory for the image buffer.\n");
    return -1;
  }
  const size_t size = LoadImage(ctx, file, image.get(), kImageCapacity);
  ctx.log.Write("\nVerifying data\n");
  if (!IsFlashDevice(device)) {
    ctx.console.Write(Format("Invalid device #: %d\n", device));
    return -1;
  }
  ctx.console.Write(std::string(output::kVerifyHeading) + "\n");
  const uint16_t op = by_checksum ? OP_READ_SUM : OP_READ_DATA;
  if (!CompareFrom(ctx, op, device, image.get(), size, 0, Comparer::Verification)) return -1;
  ctx.console.Write(std::string("\r") + output::kVerifyPassed + "\n");
  ctx.log.Write("\nVerification complete\n");
  return 0;
}

bool CheckBurn(IspContext& ctx, const uint8_t* image, size_t size, int device, size_t from) {
  from = from / kSumStep * kSumStep;
  ctx.log.Write("\nChecking the burn\n");
  ctx.console.Write(std::string("\n") + output::kCheckHeading + "\n");
  if (!CompareFrom(ctx, OP_READ_SUM, device, image, size, from, Comparer::BurnCheck)) return false;
  ctx.console.Write(std::string("\r") + output::kCheckPassed + "\n");
  ctx.log.Write("\nBurn check complete\n");
  return true;
}

}  // namespace isp
