// The shell tests' world: the upgrader's App over the simulation host, the
// emulated projector on its serial port, and the helpers the tests read
// the outcome with (settings.ini, the three buttons, a valid list).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "upgrader/shell/app.h"
#include "upgrader/testing/sim_host.h"

namespace upg::testfix {

struct World {
  simhost::SimHost sim;
  App app{sim.host};
  explicit World(sim::ProjectorOptions o = {}) : sim(std::move(o)) { sim.attach(app); }

  void WriteIni(const std::string& bytes) {
    std::ofstream(app.SettingsPath(), std::ios::binary | std::ios::trunc) << bytes;
  }
  // settings.ini as it is on disk; nothing when there is none.
  std::optional<std::string> Ini() const {
    std::ifstream in(app.SettingsPath(), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // A valid upgrade list for a 2640 projector; returns its path. Each image
  // starts with twenty 0xFF bytes (sum 5100 = 0x13EC) and is zero after.
  std::string MakeValidList() {
    const std::string dir = sim.folder() + "/images";
    std::filesystem::create_directories(dir);
    auto image = [](const std::string& path, std::uintmax_t size) {
      std::ofstream(path, std::ios::binary) << std::string(20, '\xFF');
      std::filesystem::resize_file(path, size);
    };
    image(dir + "/QM2640_main.bin", 262144);
    image(dir + "/scaler.bin", 2500000);
    const std::string list = dir + "/list.txt";
    std::ofstream(list, std::ios::binary)
        << "[uP]QM2640_main.bin\r\n[SCALER]scaler.bin\r\n[CHECKSUM1]13EC\r\n[CHECKSUM2]13ec\r\n";
    return list;
  }
  // "U", "O" and "T" for Upgrade SW, Open File and Test when enabled, "-" when not.
  std::string Buttons() const {
    const Form2& f = app.form2;
    return std::string(f.cmdUpgradeSW.enabled ? "U" : "-") + (f.cmdOpenFile1.enabled ? "O" : "-") +
           (f.cmdTest.enabled ? "T" : "-");
  }
};

}  // namespace upg::testfix
