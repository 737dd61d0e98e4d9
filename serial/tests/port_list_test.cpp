// The port lists over a fake device tree and ports/ folders, and over a
// fake Windows registry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <cstdlib>
#include <fstream>

#include "serial/port_list.h"
#include "serial/port_list_windows.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// A root with dev/ (device stand-ins are plain files), state/ (the folder
// in use) and program/ (the program folder).
class PortTree : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::canonical(temp.path()).string();
    folders = {root + "/state", root + "/program", root + "/dev"};
    fs::create_directories(folders.dev + "/serial/by-id");
    fs::create_directories(folders.programFolder);
    fs::create_directories(folders.folderInUse);
  }

  void device(const std::string& name) { std::ofstream(folders.dev + "/" + name).put('\0'); }
  void byId(const std::string& name, const std::string& device) {
    fs::create_symlink("../../" + device, folders.dev + "/serial/by-id/" + name);
  }
  void link(const std::string& folder, const std::string& com, const std::string& target) {
    fs::create_directories(folder + "/ports");
    fs::create_symlink(target, folder + "/ports/" + com);
  }
  std::vector<std::string> lines() { return serial::PortListLines(serial::ListPorts(folders)); }

  testsupport::TempFolder temp{"port_list_test"};
  std::string root;
  serial::PortFolders folders;
};

TEST_F(PortTree, NothingThereSaysSo) {
  EXPECT_EQ(lines(), std::vector<std::string>{"No serial port found."});
}

// Every kind of entry at once: built-in ports, a linked adapter, an
// administrator's link that the user's own hides, a dangling link, and
// two adapters that no COM number reaches yet.
TEST_F(PortTree, ComNumbersByResolverThenAdaptersWithTheirLinkLine) {
  const std::string& dev = folders.dev;
  const std::string& mine = folders.folderInUse;
  const std::string& prog = folders.programFolder;
  for (const char* d : {"ttyS0", "ttyS1", "ttyS2", "ttyS3", "ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyACM0"})
    device(d);
  device("ttyS01");    // not a name the resolver writes: no COM number
  device("ttyUSBx");   // not an adapter's name
  byId("usb-FTDI_FT232R_A1-if00-port0", "ttyUSB0");
  byId("usb-Prolific_PL2303-if00-port0", "ttyUSB1");
  byId("usb-1a86_USB_Serial-if00-port0", "ttyUSB2");
  link(mine, "COM3", dev + "/serial/by-id/usb-FTDI_FT232R_A1-if00-port0");
  link(prog, "COM3", dev + "/ttyS0");   // hidden by the user's own COM3
  link(prog, "COM9", dev + "/ttyS1");   // the administrator's, for every user
  link(mine, "COM7", dev + "/ttyUSB9");  // its adapter is unplugged
  link(mine, "COM8", dev + "/ttyUSB2");  // straight to the device: named by its by-id name
  link(mine, "COM07", dev + "/ttyUSB1"); // never resolved: not listed
  link(mine, "COM300", dev + "/ttyACM0"); // above what the ISP tool takes

  const std::vector<std::string> expected = {
      "COM1   " + dev + "/ttyS0",
      "COM2   " + dev + "/ttyS1",
      "COM3   " + mine + "/ports/COM3 -> " + dev + "/serial/by-id/usb-FTDI_FT232R_A1-if00-port0 = " +
          dev + "/ttyUSB0",
      "COM4   " + dev + "/ttyS3",
      "COM7   " + mine + "/ports/COM7 -> " + dev + "/ttyUSB9 (missing: no such device)",
      "COM8   " + mine + "/ports/COM8 -> " + dev + "/ttyUSB2 (usb-1a86_USB_Serial-if00-port0)",
      "COM9   " + prog + "/ports/COM9 -> " + dev + "/ttyS1",
      "Serial devices with no COM number yet:",
      "  " + dev + "/ttyACM0",
      "    ln -s " + dev + "/ttyACM0 " + mine + "/ports/COM5",
      "  " + dev + "/ttyUSB1 (usb-Prolific_PL2303-if00-port0)",
      "    ln -s " + dev + "/serial/by-id/usb-Prolific_PL2303-if00-port0 " + mine + "/ports/COM6",
  };
  EXPECT_EQ(lines(), expected);
}

// The link line is run as the technician pastes it: a folder in use that
// has no ports/ yet gets it made, and a name a shell would split or expand
// reaches ln as one word.
TEST_F(PortTree, LinkLineMakesThePortsFolderAndQuotesWhatAShellWouldSplit) {
  folders.folderInUse = root + "/it's $(HOME) here";
  fs::create_directories(folders.folderInUse);
  device("ttyUSB0");
  const std::string ports = "'" + root + "/it'\\''s $(HOME) here/ports'";
  const std::vector<std::string> expected = {
      "Serial devices with no COM number yet:",
      "  " + folders.dev + "/ttyUSB0",
      "    mkdir -p " + ports + " && ln -s " + folders.dev + "/ttyUSB0 " + ports.substr(0, ports.size() - 1) +
          "/COM1'",
  };
  EXPECT_EQ(lines(), expected);

  // The line does what it says in a real shell: the link appears, by that
  // name, and nothing in the folder name is run.
  const std::string cmd = serial::ListPorts(folders).at(0).linkCommand;
  ASSERT_EQ(std::system(("/bin/sh -c " + serial::ShellWord(cmd)).c_str()), 0) << cmd;
  EXPECT_EQ(fs::read_symlink(folders.folderInUse + "/ports/COM1").string(), folders.dev + "/ttyUSB0");
  // Now it has a COM number.
  EXPECT_EQ(serial::ListPorts(folders).at(0).com, 1);
}

TEST(ShellWord, PlainNamesStayAndTheRestIsQuoted) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/dev/serial/by-id/usb-FTDI_A1:0-if00", "/dev/serial/by-id/usb-FTDI_A1:0-if00"},
      {"a b", "'a b'"},
      {"$x;`y`", "'$x;`y`'"},
      {"it's", "'it'\\''s'"},
      {"", "''"},
      {"~/x", "'~/x'"},
  };
  for (const Case& c : cases) EXPECT_EQ(serial::ShellWord(c.in), c.out) << c.in;
}

class FakeRegistry : public serial::WindowsPortSource {
 public:
  std::vector<std::pair<std::string, std::string>> serialComm() override { return values; }
  std::map<std::string, std::string> friendlyNames() override { return friendly; }
  std::vector<std::pair<std::string, std::string>> values;
  std::map<std::string, std::string> friendly;
};

TEST(WindowsPortList, ByComNumberWithFriendlyNamesAndUnnumberedLast) {
  FakeRegistry reg;
  reg.values = {{"\\Device\\VCP0", "COM12"},
                {"\\Device\\com0com10", "CNCA0"},
                {"\\Device\\Serial0", "COM1"},
                {"\\Device\\ProlificSerial0", "COM3"},
                {"\\Device\\Serial1", "COM0"},
                {"\\Device\\Empty", ""}};
  reg.friendly = {{"COM1", "Communications Port (COM1)"},
                  {"COM12", "USB Serial Port (COM12)"},
                  {"COM99", "Unplugged Port (COM99)"}};
  const std::vector<std::string> expected = {
      "COM1   Communications Port (COM1) [\\Device\\Serial0]",
      "COM3   COM3 [\\Device\\ProlificSerial0]",
      "COM12  USB Serial Port (COM12) [\\Device\\VCP0]",
      "Serial devices with no COM number yet:",
      "  CNCA0 [\\Device\\com0com10]",
      "  COM0 [\\Device\\Serial1]",
  };
  EXPECT_EQ(serial::PortListLines(serial::ListWindowsPorts(reg)), expected);
}

}  // namespace
