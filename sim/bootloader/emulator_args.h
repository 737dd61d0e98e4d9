// Command-line switches of the boot-loader emulator program, parsed into
// the library's options so that other emulator programs can share them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "boot_loader.h"
#include "line_server.h"

namespace bootloader {

struct EmulatorArgs {
  Options loader;
  ServeOptions serve;
  std::string link;    // symlink to create to the pty slave
  std::string device;  // serve this device instead of a new pty
  std::string dump_sram;
  std::map<int, std::string> dump_flash;  // device number -> file
  std::string dump_dir;
  bool help = false;
};

// The usage text, one switch a line.
std::string EmulatorUsage(const std::string& program);

// Parses argv[1..]; false with `error` set on a bad switch or value.
bool ParseEmulatorArgs(const std::vector<std::string>& args, EmulatorArgs& out,
                       std::string& error);

// Writes every requested dump file; false with `error` at the first failure.
bool WriteDumps(const BootLoader& loader, const EmulatorArgs& args, std::string& error);

}  // namespace bootloader
