// A stand-in for vt5280isp.exe in the Wine tests of a whole upgrade (never
// shipped). A real scaler burn over Wine's serial layer would take far too
// long; this program only shows what the upgrader handed over and leaves
// the log the upgrader judges.
//
// Each run appends two lines to "stand-in.txt" in its working folder:
//   ARGS <the argument text after the program name, as received>
//   LONG <GetLongPathNameA of the -p value, or "-" when it names nothing>
// On its standard output it prints "ARGV <i> <argument>" for each argument
// as the C runtime split them, and, given "--hold", "PID <its id>" before it
// waits for a minute (the tests that end it from outside); given
// "--exit N", it ends at once with exit code N.
// Then, in about three seconds, it prints a driver load and a burn as the
// real tool does (its phrases from isp/tool_output.h, one dot per KiB of the
// -l driver from its skip on and of the -p image), so that the upgrader's
// progress window has a percentage to show; then the passing build writes
// the log of a fully successful run to
// "log.txt", ending with the closing command's line; the failing build
// (ISP_STAND_IN_FAILS) writes no log at all, and the build whose device
// hangs up (ISP_STAND_IN_HANGS_UP) says so, as the real tool does, and ends
// with status 1 and no log.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "isp/tool_output.h"

namespace {

// The command line without the program name and the blanks after it.
std::string ArgumentText() {
  const char* p = GetCommandLineA();
  if (*p == '"') {
    ++p;
    while (*p && *p != '"') ++p;
    if (*p == '"') ++p;
  } else {
    while (*p && *p != ' ' && *p != '\t') ++p;
  }
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

std::string ValueAfter(int argc, char** argv, const char* option) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == option) return argv[i + 1];
  return {};
}

// Size in bytes of the file at `path`; 0 when there is none.
unsigned long long FileBytes(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA a{};
  if (path.empty() || !GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &a)) return 0;
  return (static_cast<unsigned long long>(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
}

// `heading`, one dot per KiB of `bytes`, then "Done!", in `steps` paced
// pieces of `stepMs` each.
void PrintTransfer(const char* heading, unsigned long long bytes, int steps, DWORD stepMs) {
  namespace out = isp::output;
  std::printf("\n%s", heading);
  const unsigned long long dots = (bytes + out::kBytesPerDot - 1) / out::kBytesPerDot;
  unsigned long long printed = 0;
  for (int k = 1; k <= steps; ++k) {
    const unsigned long long upTo = dots * static_cast<unsigned long long>(k) / static_cast<unsigned long long>(steps);
    for (; printed < upTo; ++printed) std::putchar(out::kProgressDot);
    std::fflush(stdout);
    Sleep(stepMs);
  }
  std::printf("%s", out::kPhaseDone);
  std::fflush(stdout);
}

void PrintBurn(const std::string& driver, const std::string& image) {
  namespace out = isp::output;
  const unsigned long long driverBytes = FileBytes(driver);
  PrintTransfer(out::kDriverLoadHeading, driverBytes > out::kDriverSkip ? driverBytes - out::kDriverSkip : 0,
                2, 100);
  PrintTransfer(out::kBurnHeading, FileBytes(image), 25, 120);
  std::printf("\n%s\n", out::kConnectionClosed);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string image = ValueAfter(argc, argv, "-p");
  char longPath[MAX_PATH * 4] = {};
  const DWORD n = image.empty() ? 0 : GetLongPathNameA(image.c_str(), longPath, sizeof longPath);

  bool hold = false;
  for (int i = 1; i < argc; ++i) {
    std::printf("ARGV %d %s\n", i, argv[i]);
    hold = hold || std::string(argv[i]) == "--hold";
  }
  // "--exit N": ends at once with exit code N (the host's reading of codes).
  if (const std::string code = ValueAfter(argc, argv, "--exit"); !code.empty()) {
    std::fflush(stdout);
    return static_cast<int>(std::strtoul(code.c_str(), nullptr, 0));
  }
  if (hold) {
    std::printf("PID %lu\n", static_cast<unsigned long>(GetCurrentProcessId()));
    std::fflush(stdout);
    Sleep(60000);
    return 0;
  }
  std::fflush(stdout);

  if (FILE* record = std::fopen("stand-in.txt", "ab")) {
    std::fprintf(record, "ARGS %s\nLONG %s\n", ArgumentText().c_str(), n ? longPath : "-");
    std::fclose(record);
  }

  // A burn takes its time: long enough for the tests to find the progress
  // window that shows while the tool runs, and to watch its percentage.
  PrintBurn(ValueAfter(argc, argv, "-l"), image);

#ifdef ISP_STAND_IN_HANGS_UP
  std::printf("\n%s\n", isp::output::kDeviceHungUp);
  std::fflush(stdout);
  return 1;
#endif
#ifndef ISP_STAND_IN_FAILS
  if (FILE* log = std::fopen("log.txt", "wb")) {
    std::fputs("\r\nCommand: 0503 0000 fafd ", log);
    std::fclose(log);
  }
#endif
  return 0;
}
