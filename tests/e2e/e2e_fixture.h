// A program folder as it ships (upgrader, vt5280isp, a stand-in flash
// driver) in a fresh temporary folder, an upgrade package beside it, and
// the projector emulator serving ports/COM3 of that folder.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/support/process_rig.h"

namespace e2e {

using namespace procrig;

// The projector emulator as a child process, serving <folder>/ports/COM3.
class Emulator : public EmulatorProcess {
 public:
  Emulator(const fs::path& folder, const fs::path& dump, std::vector<std::string> faults)
      : EmulatorProcess(Arguments(folder, dump, std::move(faults)), folder.parent_path(),
                        folder.parent_path() / "emulator.out") {}

 private:
  static std::vector<std::string> Arguments(const fs::path& folder, const fs::path& dump,
                                            std::vector<std::string> faults) {
    std::vector<std::string> argv = {PROJECTOR_EMULATOR_PATH, "--folder", folder.string(),
                                     "--com",                 "3",        "--dump-dir",
                                     dump.string()};
    argv.insert(argv.end(), faults.begin(), faults.end());
    return argv;
  }
};

constexpr size_t kUpSize = 262144;
constexpr size_t kScalerSize = 2'500'000;  // the smallest size the list admits

class E2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/e2e_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    program = root / "program";
    package = root / "package";
    dump = root / "dump";
    fs::create_directories(program);
    fs::create_directories(package);
    for (const char* bin : {UPGRADER_PATH, VT5280ISP_PATH})
      fs::copy_file(bin, program / fs::path(bin).filename());
    // The scaler's real flash driver is not ours to ship; any bytes do for
    // the emulated boot loader, which only stores them in its SRAM.
    driver = RandomBytes(8192, 1);
    Spit(program / "VT5280_CFI_DRIVER.BIN", driver);
    up = RandomBytes(kUpSize, 2);
    scaler = RandomBytes(kScalerSize, 3);
    Spit(package / "QM2640_main.bin", up);
    Spit(package / "scaler.bin", scaler);
    list = package / "upgrade.txt";
    Spit(list, "[uP]QM2640_main.bin\r\n[SCALER]scaler.bin\r\n[CHECKSUM1]" + Checksum(up) +
                   "\r\n[CHECKSUM2]" + Checksum(scaler) + "\r\n");
  }
  void TearDown() override {
    emulator.reset();
    if (!HasFailure()) fs::remove_all(root);
    else std::fprintf(stderr, "kept %s for a look\n", root.c_str());
  }

  void StartEmulator(std::vector<std::string> faults = {}) {
    emulator = std::make_unique<Emulator>(program, dump, std::move(faults));
    ASSERT_TRUE(emulator->ready()) << emulator->output();
  }

  struct Run {
    int status = kKilled;
    std::string out;
  };
  // The headless upgrade of the shipped program, the way a user starts it.
  Run Console(std::chrono::seconds limit) {
    fs::path out = root / "console.out";
    pid_t pid = Spawn({(program / "upgrader").string(), "--console", "--port", "3", "--list",
                       list.string(), "--yes"},
                      program, out);
    Run r;
    r.status = WaitUntil(pid, Clock::now() + limit);
    r.out = Slurp(out);
    return r;
  }

  // What the emulator received, after it has ended.
  std::string DumpOf(const char* name) { return Slurp(dump / name); }
  // The driver goes to SRAM from offset 2048 on; its first 2048 bytes are
  // never sent, so the SRAM below them keeps its fill.
  bool SramHoldsTheDriver() {
    std::string sram = DumpOf("sram.bin");
    return sram.size() == driver.size() && sram.substr(2048) == driver.substr(2048) &&
           sram.substr(0, 2048) == std::string(2048, '\0');
  }

  fs::path root, program, package, dump, list;
  std::string driver, up, scaler;
  std::unique_ptr<Emulator> emulator;
};

constexpr const char* kComplete =
    "Download complete. Don't forget to turn the projector AC power off and on again to "
    "complete the software upgrading process.";
constexpr const char* kCommFailed = "Communication with projector failed.";
constexpr const char* kUpFailed = "ERROR: uP software download failed!";
constexpr const char* kWrongModel = "Text file doesn't match the connected projector.";

}  // namespace e2e
