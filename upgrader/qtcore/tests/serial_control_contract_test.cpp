// What every SerialControl promises (upgrader/common/host.h), checked
// against each implementation that runs here: the Qt control on a
// pseudo-terminal and the simulation host's control on its emulated line.
// The logic is tested on the simulation; these cases keep it from drifting
// away from the control the program really uses.
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "serial/serial_port.h"
#include "tests/support/temp_folder.h"
#include "tests/support/trap_number.h"
#include "upgrader/common/host.h"
#include "upgrader/qtcore/qt_serial_control.h"
#include "upgrader/testing/sim_host.h"

namespace upg {
namespace {

namespace fs = std::filesystem;

// A control and the far end of its line, for one implementation.
class ControlLine {
 public:
  virtual ~ControlLine() = default;
  virtual SerialControl& control() = 0;
  // The far end sends `bytes`.
  virtual void Send(const std::string& bytes) = 0;
  // A port number that leads to no device.
  virtual int16_t MissingPort() = 0;
  // A port number whose device another program holds.
  virtual int16_t HeldPort() = 0;
  // The device goes away (the adapter is pulled out, the line dropped).
  virtual void Pull() = 0;
  // Port 3 is made to lead to another device (its link changed).
  virtual void Repoint() = 0;
};

// ports/COM3 of a temporary program folder is the slave side of a pty.
class QtLine : public ControlLine {
 public:
  QtLine() {
    fs::create_directories(folder_ / "ports");
    int slave = -1;
    char name[256];
    if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    close(slave);
    slave_path_ = name;
    fs::create_symlink(slave_path_, folder_ / "ports" / "COM3");
  }
  ~QtLine() override {
    control_.setPortOpen(false);
    if (holder_ >= 0) serial::Close(holder_);
    if (master_ >= 0) close(master_);
    if (other_ >= 0) close(other_);
  }
  SerialControl& control() override { return control_; }
  void Send(const std::string& bytes) override {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  int16_t MissingPort() override {
    fs::create_symlink(folder_ / "no-such-tty", folder_ / "ports" / "COM4");
    return 4;
  }
  int16_t HeldPort() override {
    serial::OpenResult r = serial::OpenExclusive(slave_path_, 38400);
    EXPECT_EQ(r.status, serial::OpenStatus::Ok);
    holder_ = r.fd;
    return 3;
  }
  void Pull() override {
    close(master_);
    master_ = -1;
  }
  void Repoint() override {
    int slave = -1;
    char name[256];
    ASSERT_EQ(openpty(&other_, &slave, name, nullptr, nullptr), 0);
    close(slave);
    fs::remove(folder_ / "ports" / "COM3");
    fs::create_symlink(name, folder_ / "ports" / "COM3");
  }

 private:
  testsupport::TempFolder folder_{"serial_contract"};
  int master_ = -1;
  int other_ = -1;
  int holder_ = -1;
  std::string slave_path_;
  qt::QtSerialControl control_{[this] { return folder_.path().string(); }};
};

// The simulation host's control; the emulated projector is the far end.
class SimLine : public ControlLine {
 public:
  SerialControl& control() override { return sim_.serial; }
  void Send(const std::string& bytes) override {
    sim_.projector.sendRaw(bytes, sim_.clock.nowUs());
    sim_.clock.advanceTo(sim_.clock.nowUs() + 1'000'000);  // far longer than the bytes take
  }
  int16_t MissingPort() override {
    sim_.serial.presentPorts.erase(4);
    return 4;
  }
  int16_t HeldPort() override {
    sim_.serial.heldPorts.insert(3);
    return 3;
  }
  void Pull() override { sim_.serial.pullAdapter(); }
  void Repoint() override { sim_.serial.device = "sim:the other device"; }
  SimLine() { sim_.serial.device = "sim:the first device"; }

 private:
  simhost::SimHost sim_;
};

using testsupport::TrapNumber;

template <class Line>
class SerialControlContract : public ::testing::Test {
 protected:
  // What input() gives until `n` characters came or a second passed: a pty
  // hands the bytes on a moment after they were written.
  std::string InputOf(size_t n) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
      got += comm.input();
      if (got.size() < n) usleep(1000);
    }
    return got;
  }

  Line line;
  SerialControl& comm = line.control();
};

using Lines = ::testing::Types<QtLine, SimLine>;
class LineNames {
 public:
  template <class T>
  static std::string GetName(int) {
    return std::is_same_v<T, QtLine> ? "QtOnPty" : "Simulation";
  }
};
TYPED_TEST_SUITE(SerialControlContract, Lines, LineNames);

TYPED_TEST(SerialControlContract, StartsClosedOnPort3AndTakesANewNumberOnlyWhileClosed) {
  SerialControl& c = this->comm;
  EXPECT_EQ(c.commPort(), 3);
  EXPECT_FALSE(c.portOpen());
  c.setCommPort(7);
  EXPECT_EQ(c.commPort(), 7);
  c.setCommPort(3);
  c.setPortOpen(true);
  EXPECT_EQ(TrapNumber([&] { c.setCommPort(5); }), kCommPortInUse);
  EXPECT_EQ(c.commPort(), 3) << "the number changed while open";
  EXPECT_TRUE(c.portOpen());
}

// The device a port opened is kept as it was opened, links followed; what
// the number leads to now follows a changed link.
TYPED_TEST(SerialControlContract, TheDeviceOpenedStaysWhenThePortIsRepointed) {
  SerialControl& c = this->comm;
  c.setPortOpen(true);
  const std::string opened = c.openedDevice();
  EXPECT_NE(opened, "");
  EXPECT_EQ(c.currentDevice(), opened);
  this->line.Repoint();
  EXPECT_EQ(c.openedDevice(), opened);
  EXPECT_NE(c.currentDevice(), opened);
  EXPECT_NE(c.currentDevice(), "");
}

TYPED_TEST(SerialControlContract, OpeningAnOpenPortKeepsItOpenWithWhatArrived) {
  SerialControl& c = this->comm;
  c.setPortOpen(true);
  this->line.Send("QM2640");
  EXPECT_EQ(TrapNumber([&] { c.setPortOpen(true); }), 0);
  EXPECT_TRUE(c.portOpen());
  EXPECT_EQ(this->InputOf(6), "QM2640") << "a second opening lost what was waiting";
}

TYPED_TEST(SerialControlContract, ClosingIsANoOpWhenClosedAndEveryTransferNeedsAnOpenPort) {
  SerialControl& c = this->comm;
  EXPECT_EQ(TrapNumber([&] { c.setPortOpen(false); }), 0);
  EXPECT_FALSE(c.portOpen());
  const std::pair<const char*, std::function<void()>> transfers[] = {
      {"output", [&] { c.output("ky nop\r"); }},
      {"outputBytes", [&] { c.outputBytes({0x00, 0xFF}); }},
      {"input", [&] { c.input(); }},
      {"discardInput", [&] { c.discardInput(); }},
  };
  for (int round = 0; round < 2; ++round) {  // never opened, then opened and closed again
    for (const auto& [name, transfer] : transfers)
      EXPECT_EQ(TrapNumber(transfer), kCommPortClosed) << name << " in round " << round;
    c.setPortOpen(true);
    c.setPortOpen(false);
    c.setPortOpen(false);
    EXPECT_FALSE(c.portOpen());
  }
}

TYPED_TEST(SerialControlContract, InputReturnsWhatArrivedOnceAndDiscardDropsIt) {
  SerialControl& c = this->comm;
  c.setPortOpen(true);
  const std::string bytes("NOP\r\n\x00\xFF\x80", 8);
  this->line.Send(bytes);
  EXPECT_EQ(this->InputOf(bytes.size()), bytes);
  EXPECT_EQ(c.input(), "") << "taken bytes stay in the buffer";
  this->line.Send("stale");
  usleep(50'000);
  c.discardInput();
  this->line.Send("fresh");
  EXPECT_EQ(this->InputOf(5), "fresh");
}

TYPED_TEST(SerialControlContract, AMissingDeviceGives8002AndAHeldOne8005) {
  SerialControl& c = this->comm;
  c.setCommPort(this->line.MissingPort());
  EXPECT_EQ(TrapNumber([&] { c.setPortOpen(true); }), kCommNoSuchPort);
  EXPECT_FALSE(c.portOpen());
  c.setCommPort(this->line.HeldPort());
  EXPECT_EQ(TrapNumber([&] { c.setPortOpen(true); }), kCommPortInUse);
  EXPECT_FALSE(c.portOpen());
}

TYPED_TEST(SerialControlContract, ADeviceThatGoesClosesThePortAndTellsTheHangUpOnce) {
  SerialControl& c = this->comm;
  std::vector<std::string> told;
  c.onHangUp = [&](const std::string& device) { told.push_back(device); };
  c.setPortOpen(true);
  const std::string device = c.devicePath();
  this->line.Pull();
  // The next write finds the device gone, if the control had not yet.
  EXPECT_EQ(TrapNumber([&] { c.output("ky nop\r"); }), kCommPortClosed);
  EXPECT_FALSE(c.portOpen());
  EXPECT_EQ(TrapNumber([&] { (void)c.input(); }), kCommPortClosed);
  EXPECT_EQ(told, std::vector<std::string>{device});
  c.onHangUp = nullptr;
}

TYPED_TEST(SerialControlContract, LineErrorsOfALineThatKeepsNoCountAreUnknownNotZero) {
  SerialControl& c = this->comm;
  EXPECT_FALSE(c.lineErrors()) << "no opening, nothing counted";
  c.setPortOpen(true);
  this->line.Send("NOP\r\n");
  EXPECT_EQ(this->InputOf(5), "NOP\r\n");
  EXPECT_FALSE(c.lineErrors());
  c.setPortOpen(false);
  c.resetLineErrors();
  EXPECT_FALSE(c.lineErrors());
}

}  // namespace
}  // namespace upg

// The Qt control's receive notifier needs an application object.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
