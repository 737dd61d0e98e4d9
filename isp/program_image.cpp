#include "isp/program_image.h"

#include <memory>
#include <new>

#include "isp/isp_context.h"
#include "isp/link_start.h"
#include "isp/tool_output.h"
#include "isp/verify_image.h"
#include "isp/wire.h"

namespace isp {

namespace {

using output::kBytesPerDot;
using output::kDriverSkip;

bool Stream(IspContext& ctx, const uint8_t* image, size_t size, size_t pos, uint16_t op,
            int device) {
  Frame response{};
  for (; pos < size; pos += 32) {
    if (pos % kBytesPerDot == 0) ctx.console.Write(std::string(1, output::kProgressDot));
    bool sent = false;
    if (op == OP_WRITE_FLASH) ctx.trouble.position = static_cast<uint32_t>(pos);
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

// Loads the driver into SRAM, which cannot be read back: a load that had
// trouble is sent again whole, once the line is quiet, up to kDriverLoads
// loads in all. The last one counts only when all its answers belong to
// their frames; statuses other than 0 alone fail nothing (their meaning is
// the boot loader's), and the burn after such a load is checked from its
// start.
constexpr int kDriverLoads = 5;

bool LoadDriver(IspContext& ctx, const uint8_t* image, size_t size) {
  for (int load = 1;; ++load) {
    ctx.console.Write(std::string("\n") + output::kDriverLoadHeading);
    const int seen = ctx.trouble.seen;
    const int statuses = ctx.trouble.statuses;
    ctx.trouble.on = true;
    ctx.trouble.position = 0;
    Frame response{};
    const bool sent =
        Setup(ctx, OP_WRITE_SRAM, 0, kDriverSkip, static_cast<uint32_t>(size - kDriverSkip), response) &&
        Stream(ctx, image, size, kDriverSkip, OP_WRITE_SRAM, 0);
    if (sent) ListenUntilQuiet(ctx);
    ctx.trouble.on = false;
    if (!sent) return false;
    const bool outOfPlace = ctx.trouble.seen != seen;
    if (!outOfPlace && ctx.trouble.statuses == statuses) return true;
    if (load == kDriverLoads) return !outOfPlace;
  }
}

// Burns the image. After trouble on the line (here or in the driver load)
// the burn is not done until, in a run that does not verify anyway, the
// burned range has been checked: from the KiB of the first troubled
// position (the burn's start when the trouble came before the burn) to
// the end.
int Burn(IspContext& ctx, const uint8_t* image, size_t size, int device) {
  ctx.console.Write(std::string("\n") + output::kBurnHeading);
  ctx.trouble.on = true;
  ctx.trouble.position = 0;
  Frame response{};
  bool sent = Setup(ctx, OP_WRITE_FLASH, device, 0, static_cast<uint32_t>(size), response);
  // Status 2: the boot loader refused the device.
  sent = sent && FrameCode(response[0]) != 2 && Stream(ctx, image, size, 0, OP_WRITE_FLASH, device);
  if (sent) ListenUntilQuiet(ctx);
  ctx.trouble.on = false;
  if (!sent) return -1;
  if (ctx.trouble.first && ctx.settings.verify == VerifyMode::None &&
      !CheckBurn(ctx, image, size, device, *ctx.trouble.first))
    return kBurnCheckFailed;
  ctx.console.Write(std::string(output::kPhaseDone) + "\n");
  return 0;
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

  if (device == 0) {
    StartLink(ctx);
    if (!LoadDriver(ctx, image.get(), size)) return -1;
    ctx.console.Write(output::kPhaseDone);
    return 0;
  }
  if (IsFlashDevice(device)) return Burn(ctx, image.get(), size, device);
  ctx.console.Write(Format("Invalid device #: %d\n", device));
  return -1;
}

}  // namespace isp
