// Loading the flash driver into SRAM (device 0) and burning a flash device.
#pragma once

#include <string>

namespace isp {

struct IspContext;

// Streams the image in 32-byte data frames after a set-up frame; a failed
// data frame is repeated after a fresh set-up naming its position. Device 0
// starts the link first and skips the first 2048 bytes of the file.
// After trouble on the line a driver load is sent again (it cannot be read
// back), and a burn checks what it burned (CheckBurn in verify_image.h)
// unless the run verifies anyway.
// Returns 0 for success, -1 for failure, kBurnCheckFailed when the burn's
// check found the flash differing or could not be made (the caller prints
// the message).
constexpr int kBurnCheckFailed = -2;
int ProgramImage(IspContext& ctx, const std::string& file, int device);

// Devices 1 to 5 and 7 are flash devices the boot loader can program.
inline bool IsFlashDevice(int device) { return device >= 1 && device <= 7 && device != 6; }

}  // namespace isp
