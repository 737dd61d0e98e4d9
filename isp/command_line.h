// The command line: options first, the device file last.
#pragma once

#include <string>
#include <vector>

#include "isp/console.h"

namespace isp {

enum class VerifyMode { None, ByData, ByChecksum };

// -c takes COM port numbers 1 to kMaxComPort.
constexpr int kMaxComPort = 255;

struct RunSettings {
  std::string port_name = "COM1";  // "COM" and a number 1-255 without leading zeros
  unsigned baud = 115200;
  int device = 5;
  std::string driver_file;
  bool load_driver = false;
  bool program = false;
  VerifyMode verify = VerifyMode::None;
  std::string device_file;
};

// Exit statuses of the tool.
constexpr int kStatusUsage = -1;
constexpr int kStatusFatal = 1;          // log file, port, connection timed out, image file
constexpr int kStatusBadCommandLine = 2;
constexpr int kStatusDriverLoadFailed = 3;
constexpr int kStatusProgramFailed = 4;
constexpr int kStatusVerifyFailed = 5;
constexpr int kStatusChecksumVerifyFailed = 6;
constexpr int kStatusBurnCheckFailed = 7;    // the check after trouble on the line: the flash differs
constexpr int kStatusStopped = 130;       // Ctrl-C or SIGTERM during the run

struct CommandLine {
  bool accepted = false;
  int status = 0;  // the process status when not accepted
  RunSettings settings;
};

// The number of a port name "COM<n>" as RunSettings holds it (n from 1 to
// kMaxComPort, no leading zero); 0 for any other text.
int ComPortNumber(const std::string& port_name);

// Scans `args` (the arguments after the program name). A rejected command
// line prints its message on `out` and touches nothing else.
CommandLine ParseCommandLine(const std::vector<std::string>& args, Console& out);

void PrintUsage(Console& out);

}  // namespace isp
