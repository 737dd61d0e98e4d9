// Shared set-up of the download tests: the upgrader over the simulation
// host, the emulated projector on its serial port, a scripted ISP tool, and
// the two images in the program folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "upgrader/common/validated_image.h"
#include "upgrader/shell/app.h"
#include "upgrader/testing/sim_host.h"
#include "upgrader/testing/sim_process.h"
#include "upgrader/common/messages.h"

namespace upg::testing_support {

inline std::vector<uint8_t> PatternImage(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t x = 0x12345678;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return v;
}

inline int64_t SumOf(const std::vector<uint8_t>& bytes) {
  int64_t sum = 0;
  for (uint8_t b : bytes) sum += b;
  return sum;
}

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class DownloadFixture {
 public:
  explicit DownloadFixture(sim::ProjectorOptions options = {})
      : sim(std::move(options)), tool(sim.loop), app(sim.host) {
    sim.setProcessHost(tool);
    sim.attach(app);
    folder = sim.folder();

    upImage = PatternImage(262144);
    upPath = folder + "/QM2640 main.bin";
    WriteFile(upPath, std::string(upImage.begin(), upImage.end()));
    scalerPath = folder + "/scaler image.bin";
    WriteFile(scalerPath, std::string(4096, '\x5a'));

    app.gUPFile = upPath;
    app.gUPSize = 262144;
    app.gScalerFile = scalerPath;
    app.gScalerSize = 4096;
    // As the list validation leaves them.
    app.validatedUp = ValidatedImageOf(upPath, std::string(upImage.begin(), upImage.end()));
    app.validatedScaler = ValidatedImageOf(scalerPath, std::string(4096, '\x5a'));
    app.form2.lblSize.caption = "262144";
    app.form2.ListFileOK = true;
    app.record.list = folder + "/upgrade.txt";
    app.record.listState = Readiness::Ready;
    // As after a matching model check.
    app.form2.cmdUpgradeSW.enabled = true;
    app.form2.cmdOpenFile1.enabled = true;
    app.form2.cmdTest.enabled = true;
    sim.serial.setPortOpen(true);
    app.NotePortOpened();  // as start-up records the port it opened
  }

  double nowMs() const { return sim.clock.nowMs(); }
  std::string logPath() const { return folder + "/log.txt"; }

  // The five controls that Disable_object and Enable_object switch.
  bool controlsEnabled() const {
    const Form2& f = app.form2;
    return f.cmdUpgradeSW.enabled && f.cmdOpenFile1.enabled && f.cmdTest.enabled &&
           f.RS_232.enabled && f.Text2.enabled;
  }
  bool controlsDisabled() const {
    const Form2& f = app.form2;
    return !f.cmdUpgradeSW.enabled && !f.cmdOpenFile1.enabled && !f.cmdTest.enabled &&
           !f.RS_232.enabled && !f.Text2.enabled;
  }

  // Virtual time (ms) at which `text` was written for the last time (the
  // write call of its last byte), or -1.
  double lastWriteOf(const std::string& text) const {
    std::string all = sim.serial.writtenText();
    size_t at = all.rfind(text);
    if (at == std::string::npos) return -1;
    return sim.serial.written()[at + text.size() - 1].writeUs / 1000.0;
  }
  // Virtual time (ms) of the write of the first byte of `text`, or -1.
  double firstWriteOf(const std::string& text) const {
    std::string all = sim.serial.writtenText();
    size_t at = all.find(text);
    if (at == std::string::npos) return -1;
    return sim.serial.written()[at].writeUs / 1000.0;
  }
  size_t binaryBytesWritten() const {
    size_t n = 0;
    for (const auto& w : sim.serial.written()) n += w.binary;
    return n;
  }

  std::vector<std::string> expectedArgs(const std::string& port = "3") const {
    return {"-c", port, "-l", "VT5280_CFI_DRIVER.BIN", "-d", "7", "-b", "115200", "-p", copyArgument()};
  }
  // The copy of the validated scaler image that the tool is given to burn:
  // scaler_image.bin in the run's own folder, named from the folder in use
  // (the tool's working folder), as the first start that had one got it.
  std::string copyArgument() const {
    static const std::regex kRunCopy("upgrader-run-[A-Za-z0-9]{6}/scaler_image\\.bin");
    for (const SimToolStart& s : tool.starts())
      if (!s.args.empty() && std::regex_match(s.args.back(), kRunCopy)) return s.args.back();
    return "<scaler_image.bin in a run folder>";
  }
  std::string copyPath() const { return folder + "/" + copyArgument(); }
  // The run folders in the folder in use (none once a run has ended).
  std::vector<std::string> runFolders() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      if (e.path().filename().string().rfind("upgrader-run-", 0) == 0) out.push_back(e.path().filename());
    return out;
  }

  simhost::SimHost sim;
  SimProcessHost tool;
  App app;
  std::string folder, upPath, scalerPath;
  std::vector<uint8_t> upImage;
};

constexpr const char* kConfirm =
    "This upgrading process may take 15 minutes. During this time, DO NOT EXIT THIS PROGRAM "
    "and DO NOT PULL OUT COMMUNICATION CABLE. Otherwise, it will cause serious damage to the "
    "projector. Do you want to continue?";
constexpr const char* kComplete = upg::kDownloadComplete;
constexpr const char* kAnimation = upg::kDownloadingWait;

}  // namespace upg::testing_support
