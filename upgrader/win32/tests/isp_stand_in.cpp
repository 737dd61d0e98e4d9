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
// waits for a minute (the tests that end it from outside).
// After a pause of 1.5 s, the passing build writes the log of a fully successful run to
// "log.txt", ending with the closing command's line; the failing build
// (ISP_STAND_IN_FAILS) writes no log at all.
#include <windows.h>

#include <cstdio>
#include <string>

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
  // window that shows while the tool runs.
  Sleep(1500);

#ifndef ISP_STAND_IN_FAILS
  if (FILE* log = std::fopen("log.txt", "wb")) {
    std::fputs("\r\nCommand: 0503 0000 fafd ", log);
    std::fclose(log);
  }
#endif
  return 0;
}
