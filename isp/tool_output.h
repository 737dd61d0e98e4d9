// What vt5280isp prints on standard output while it loads the driver,
// burns and verifies, as one contract: the tool prints from these, and the
// upgrader's burn-progress reader parses the same output with them. Change
// a phrase here and both sides change together.
//
// The output of a run, in order (the load reports and the encoding line
// between them are not listed here):
//   "\n" kDriverLoadHeading, one kProgressDot per kBytesPerDot of the driver
//        from byte kDriverSkip on, kPhaseDone
//   "\n" kBurnHeading, one kProgressDot per kBytesPerDot of the image,
//        kPhaseDone "\n"; after trouble on the line (and without -v or
//        -x) the burn's own check stands between the dots and kPhaseDone:
//        "\n" kCheckHeading "\n", then "\r" and the position every
//        kBytesPerDot as a verification shows it, "\r" kCheckPassed "\n"
//   kVerifyHeading "\n", then "\r" and the position reached in kPositionDigits
//        hexadecimal digits every kBytesPerDot, then "\r" kVerifyPassed "\n"
//   kConnectionClosed "\n"
//
// Nothing but the standard library: the upgrader includes this header and
// nothing else of the tool.
#pragma once

#include <cstddef>

namespace isp::output {

inline constexpr char kDriverLoadHeading[] = "Loading driver to SRAM.";
inline constexpr char kBurnHeading[] = "Burning flash.";
inline constexpr char kPhaseDone[] = "Done!";
inline constexpr char kVerifyHeading[] = "Verifying data";
inline constexpr char kVerifyPassed[] = "Verification Successful";
inline constexpr char kConnectionClosed[] = "Connection closed.";
// The burn checking what it burned after trouble on the line: a check of
// its own, not the verification the user may ask for.
inline constexpr char kCheckHeading[] = "Checking the burned flash";
inline constexpr char kCheckPassed[] = "Burned flash checked";
// Said on a line of its own, once, when the device hung up under the tool
// (three reads in a row that fail, or find the line state unreadable); the
// run then ends with status 1, and the upgrader names the adapter.
inline constexpr char kDeviceHungUp[] = "Serial port closed by the device!";

// One dot as each KiB of a transfer begins; one position line as each KiB
// of a verification begins.
inline constexpr char kProgressDot = '.';
inline constexpr size_t kBytesPerDot = 1024;
inline constexpr int kPositionDigits = 6;

// The flash driver's first bytes are never sent to the scaler's SRAM: its
// transfer, and so its first dot, starts at this offset.
inline constexpr size_t kDriverSkip = 2048;

}  // namespace isp::output
