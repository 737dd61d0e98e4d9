// A program folder as it ships, in a fresh temporary folder: upgrader and
// vt5280isp copied from the build, a stand-in flash driver beside them, an
// upgrade package (uP and scaler images, the list file) next to the folder,
// and the projector emulator serving the folder's ports/COM<n>.
//
// Tests that use it are built by add_shipped_programs_test
// (tests/support/CMakeLists.txt), which gives the paths of the built
// programs as UPGRADER_PATH, VT5280ISP_PATH and PROJECTOR_EMULATOR_PATH.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/process_rig.h"
#include "tests/support/temp_folder.h"

#if !defined(UPGRADER_PATH) || !defined(VT5280ISP_PATH) || !defined(PROJECTOR_EMULATOR_PATH)
#error "build this test with add_shipped_programs_test"
#endif

namespace testsupport {

using procrig::Clock;
using procrig::EmulatorProcess;

constexpr size_t kUpSize = 262144;
constexpr size_t kScalerSize = 2'500'000;  // the smallest size the list admits

// The list file naming `up` and `scaler` with the two checksums.
inline std::string ListText(const std::string& up, const std::string& scaler,
                            const std::string& up_sum, const std::string& scaler_sum) {
  return "[uP]" + up + "\r\n[SCALER]" + scaler + "\r\n[CHECKSUM1]" + up_sum + "\r\n[CHECKSUM2]" +
         scaler_sum + "\r\n";
}

struct ProgramFolderOptions {
  std::string prefix = "program_folder";  // of the temporary folder's name
  std::string folder_name = "program";    // of the program folder in it
  unsigned seed = 1;  // the driver's bytes; the uP and scaler images take the next two
};

// Lays out <root>/<folder_name> with the programs and the driver, and
// <root>/package, empty: the images are made (up_, scaler_) but written by
// WritePackage or by the test itself.
class ProgramFolderRig {
 public:
  explicit ProgramFolderRig(const ProgramFolderOptions& o = {})
      : root_folder_(o.prefix),
        root_(root_folder_.path()),
        program_(root_ / o.folder_name),
        package_(root_ / "package"),
        dump_(root_ / "dump"),
        list_(package_ / "upgrade.txt"),
        up_path_(package_ / "QM2640_main.bin"),
        scaler_path_(package_ / "scaler.bin") {
    fs::create_directories(program_);
    fs::create_directories(package_);
    for (const char* bin : {UPGRADER_PATH, VT5280ISP_PATH})
      fs::copy_file(bin, program_ / fs::path(bin).filename());
    // The scaler's real flash driver is not ours to ship; any bytes do for
    // the emulated boot loader, which only stores them in its SRAM.
    driver_ = procrig::RandomBytes(8192, o.seed);
    procrig::Spit(program_ / "VT5280_CFI_DRIVER.BIN", driver_);
    up_ = procrig::RandomBytes(kUpSize, o.seed + 1);
    scaler_ = procrig::RandomBytes(kScalerSize, o.seed + 2);
  }
  ~ProgramFolderRig() { emulator_.reset(); }  // before the folder goes
  ProgramFolderRig(const ProgramFolderRig&) = delete;
  ProgramFolderRig& operator=(const ProgramFolderRig&) = delete;

  // Both images and a list with their checksums.
  void WritePackage() {
    procrig::Spit(up_path_, up_);
    procrig::Spit(scaler_path_, scaler_);
    WriteList(procrig::Checksum(up_), procrig::Checksum(scaler_));
  }
  void WriteList(const std::string& up_sum, const std::string& scaler_sum,
                 const std::string& scaler_name = "scaler.bin") {
    list_text_ = ListText(up_path_.filename().string(), scaler_name, up_sum, scaler_sum);
    procrig::Spit(list_, list_text_);
  }

  // The projector emulator on ports/COM<com> of the program folder, its
  // dumps into dump_, with `faults` (its switches) added.
  [[nodiscard]] bool StartProjector(const std::vector<std::string>& faults = {},
                                    const std::string& com = "3") {
    std::vector<std::string> argv = {PROJECTOR_EMULATOR_PATH, "--folder", program_.string(),
                                     "--com",                 com,        "--dump-dir",
                                     dump_.string()};
    argv.insert(argv.end(), faults.begin(), faults.end());
    emulator_ = std::make_unique<EmulatorProcess>(argv, root_, root_ / "emulator.out");
    return emulator_->ready();
  }

  struct UpgraderRun {
    int status = procrig::kKilled;  // kKilled: it did not end within its limit
    std::string out;                // standard output and error together
  };
  // The shipped upgrader with `args`, started in the program folder.
  UpgraderRun RunUpgrader(const std::vector<std::string>& args, std::chrono::seconds limit) {
    std::vector<std::string> argv = {(program_ / "upgrader").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const fs::path out = root_ / "console.out";
    UpgraderRun r;
    const pid_t pid = procrig::Spawn(argv, program_, out);
    if (pid <= 0) return r;
    r.status = procrig::WaitUntil(pid, Clock::now() + limit);
    r.out = procrig::Slurp(out);
    return r;
  }
  // The headless upgrade as a user starts it: port 3, the package's list, Yes.
  UpgraderRun RunConsoleUpgrade(std::chrono::seconds limit) {
    return RunUpgrader({"--console", "--port", "3", "--list", list_.string(), "--yes"}, limit);
  }

  // What the emulator received, once it has ended.
  std::string DumpOf(const char* name) const { return procrig::Slurp(dump_ / name); }

 private:
  TempFolder root_folder_;

 protected:
  const fs::path root_, program_, package_, dump_, list_, up_path_, scaler_path_;
  std::string driver_, up_, scaler_, list_text_;
  std::unique_ptr<EmulatorProcess> emulator_;
};

}  // namespace testsupport
