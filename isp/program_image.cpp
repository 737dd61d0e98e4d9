#include "isp/program_image.h"

#include <memory>
#include <new>

#include "isp/isp_context.h"
#include "isp/link_start.h"
#include "isp/tool_output.h"
#include "isp/wire.h"

namespace isp {

namespace {

using output::kBytesPerDot;
using output::kDriverSkip;

bool Setup(IspContext& ctx, uint16_t op, int device, uint32_t start, uint32_t length,
           Frame& response) {
  Frame setup = MakeSetup(op, static_cast<uint16_t>(device), start, length);
  return Exchange(ctx, setup, response);
}

bool Stream(IspContext& ctx, const uint8_t* image, size_t size, size_t pos, uint16_t op,
            int device) {
  Frame response{};
  for (; pos < size; pos += 32) {
    if (pos % kBytesPerDot == 0) ctx.console.Write(std::string(1, output::kProgressDot));
    bool sent = false;
    for (int attempt = 0; attempt < 3 && !sent; ++attempt) {
      Frame data = MakeData(image + pos);
      if (Exchange(ctx, data, response)) {
        sent = true;
      } else if (!Setup(ctx, op, device, static_cast<uint32_t>(pos), static_cast<uint32_t>(size),
                        response)) {
        return false;
      }
    }
    if (!sent) return false;
  }
  return true;
}

}  // namespace

int ProgramImage(IspContext& ctx, const std::string& file, int device) {
  // Left uninitialised: LoadImage zeroes the filler of a last short data
  // frame, the kImageFiller bytes that keep it inside the buffer.
  std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[kImageCapacity + kImageFiller]);
  if (!image) {
    ctx.console.Write("Not enough memory for the image buffer.\n");
    return -1;
  }
  const size_t size = LoadImage(ctx, file, image.get(), kImageCapacity);
  Frame response{};

  if (device == 0) {
    StartLink(ctx);
    ctx.console.Write(std::string("\n") + output::kDriverLoadHeading);
    if (!Setup(ctx, OP_WRITE_SRAM, 0, kDriverSkip, static_cast<uint32_t>(size - kDriverSkip),
               response))
      return -1;
    if (!Stream(ctx, image.get(), size, kDriverSkip, OP_WRITE_SRAM, 0)) return -1;
    ctx.console.Write(output::kPhaseDone);
    return 0;
  }
  if (IsFlashDevice(device)) {
    ctx.console.Write(std::string("\n") + output::kBurnHeading);
    if (!Setup(ctx, OP_WRITE_FLASH, device, 0, static_cast<uint32_t>(size), response)) return -1;
    if (FrameCode(response[0]) == 2) return -1;  // the boot loader refused the device
    if (!Stream(ctx, image.get(), size, 0, OP_WRITE_FLASH, device)) return -1;
    ctx.console.Write(std::string(output::kPhaseDone) + "\n");
    return 0;
  }
  ctx.console.Write(Format("Invalid device #: %d\n", device));
  return -1;
}

}  // namespace isp
