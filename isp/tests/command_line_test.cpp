/*
 * Checks the command-line parser against a table of argument lists, and the reading of a port
 * number from a port name. Each row gives the arguments, the exact text printed and either the
 * status of a refusal or the settings expected. Expected settings are built by starting from the
 * defaults and chaining the changes, and one loop runs the parser on every row with a fresh
 * console.
 */
#include "isp/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace isp {
namespace {

// Compared byte for byte with the console text, so spacing, tabs and line ends count as part of
// the expected result.
const char kUsage[] =
    "Usage: VT5280ISP [-c COM#] [-l sramFile.bin] [-d device#] [-b baudRate] [-p] [-v] "
    "deviceFile.bin\n\n"
    "Options:\n"
    "\t-c COM#\t\tCOM port number to use for serial connnection (1-255)\n"
    "\t-l sramFile\tLoad drivers into SRAM from filename\n"
    "\t-d device#\tFlash memory device number (1-7)\n"
    "\t-b baudRate\tBaud rate can be 19200, 57600 or 115200 (bps)\n"
    "\t-p        \tProgram the specified device\n"
    "\t-v        \tVerify the specified device\n";

const char kCom[] = "COM port number must be between 1 and 255.\n";
const char kDev[] = "Device number must be between 1 and 7.\n";
// Unlike the other messages, this one is expected without a line end.
const char kBaud[] = "Incorrect baud rate. Must be 19200, 57600 or 115200.";
const char kFile[] = "Flash file name must be specified.\n";
const char kUsageErr[] = "Incorrect usage\n";
const char kDriver[] = "Filename expected after -l\n";

// An accepted command line: the defaults, the device file and the changes.
struct Accepted {
  // Starts from the defaults of RunSettings itself, so the table shows which settings an option
  // changes but does not pin the default values.
  RunSettings s;
  // Each change returns the object itself, so calls can be chained onto the temporary that File
  // returns; the row copies the result before that temporary is gone.
  Accepted& Port(const char* p) { s.port_name = p; return *this; }
  Accepted& Baud(unsigned b) { s.baud = b; return *this; }
  Accepted& Device(int d) { s.device = d; return *this; }
  // Sets the name and the flag together, because -l is expected to change both.
  Accepted& Driver(const std::string& f) { s.driver_file = f; s.load_driver = true; return *this; }
  Accepted& Program() { s.program = true; return *this; }
  Accepted& Verify(VerifyMode m) { s.verify = m; return *this; }
};

Accepted File(const std::string& name) {
  Accepted a;
  a.s.device_file = name;
  return a;
}

// One row of the table. The status also selects the check: any value but 0 means the line must be
// refused, and the accepted field is then left at {} and not compared.
struct Case {
  std::vector<std::string> args;
  std::string printed;
  int status;          // for a rejected line
  Accepted accepted;   // for an accepted line (status 0 and nothing printed)
};

TEST(CommandLineTest, TableOfCommandLines) {
  // 5004 characters, used as both driver and device file to show that long names come through
  // uncut.
  const std::string long_name = std::string(5000, 'n') + ".bin";
  // Some rows rest on less obvious rules. A lone -? prints the usage with status -1, but followed
  // by a file it is incorrect usage with status 2. In "-p -l image.bin" the last word serves
  // twice, as driver and as device file, while "-l -p" is refused because an option follows -l.
  // "-px" counts as -p alone. Device 6 is accepted here although IsFlashDevice refuses it later.
  // For the file name, "ahqq" shares only its second character with ".hex" and "qqqx" only its
  // last, yet both pass; "image.bi" ends in "e.bi", which matches neither ".hex" nor ".bin" at any
  // position.
  const Case cases[] = {
      {{}, kUsage, -1, {}},
      {{"-?"}, kUsage, -1, {}},
      {{"-?x"}, kUsage, -1, {}},
      {{"-?", "image.bin"}, kUsageErr, 2, {}},
      // COM port numbers 1 to 255, decimal digits only.
      {{"-c", "0", "image.bin"}, kCom, 2, {}},
      {{"-c", "256", "image.bin"}, kCom, 2, {}},
      {{"-c", "1000", "image.bin"}, kCom, 2, {}},
      {{"-c", "99999999999999999999", "image.bin"}, kCom, 2, {}},
      {{"-c", "x", "image.bin"}, kCom, 2, {}},
      {{"-c", "3a", "image.bin"}, kCom, 2, {}},
      {{"-c", "", "image.bin"}, kCom, 2, {}},
      {{"-c", "+3", "image.bin"}, kCom, 2, {}},
      {{"-c", "-3", "image.bin"}, kCom, 2, {}},
      {{"-c", " 3", "image.bin"}, kCom, 2, {}},
      {{"-c", "3 ", "image.bin"}, kCom, 2, {}},
      {{"-c", "0x10", "image.bin"}, kCom, 2, {}},
      {{"-c", "1", "image.bin"}, "", 0, File("image.bin").Port("COM1")},
      {{"-c", "9", "image.bin"}, "", 0, File("image.bin").Port("COM9")},
      {{"-c", "10", "image.bin"}, "", 0, File("image.bin").Port("COM10")},
      {{"-c", "255", "image.bin"}, "", 0, File("image.bin").Port("COM255")},
      {{"-c", "007", "image.bin"}, "", 0, File("image.bin").Port("COM7")},
      {{"-d", "8", "image.bin"}, kDev, 2, {}},
      {{"-d", "0", "image.bin"}, kDev, 2, {}},
      {{"-d", "6", "image.bin"}, "", 0, File("image.bin").Device(6)},
      {{"-b", "115K", "image.bin"}, kBaud, 2, {}},
      {{"-b", "1152000", "image.bin"}, kBaud, 2, {}},
      {{"-b", "19200", "image.bin"}, "", 0, File("image.bin").Baud(19200)},
      {{"-b", "57600", "image.bin"}, "", 0, File("image.bin").Baud(57600)},
      {{"-l", "-p", "image.bin"}, kDriver, 2, {}},
      {{"-p", "-l", "image.bin"},
       "",
       0,
       File("image.bin").Driver("image.bin").Program()},
      {{"-v", "-x", "image.bin"}, "", 0, File("image.bin").Verify(VerifyMode::ByChecksum)},
      {{"-x", "-v", "image.bin"}, "", 0, File("image.bin").Verify(VerifyMode::ByData)},
      {{"-px", "image.bin"}, "", 0, File("image.bin").Program()},
      {{"-q", "image.bin"}, kUsageErr, 2, {}},
      {{"-", "image.bin"}, kUsageErr, 2, {}},
      // Words that do not begin with '-' are passed over.
      {{"junk", "image.bin"}, "", 0, File("image.bin")},
      // The last argument is never an option, whatever it looks like.
      {{"-c"}, kFile, 2, {}},
      {{"-p", "-c"}, kFile, 2, {}},
      {{"a.b"}, kFile, 2, {}},
      {{"image.bi"}, kFile, 2, {}},
      // Any one of the four positions recognises the device file.
      {{"-p", "flash.hex"}, "", 0, File("flash.hex").Program()},
      {{"ahqq"}, "", 0, File("ahqq")},
      {{"abeq"}, "", 0, File("abeq")},
      {{"qqqx"}, "", 0, File("qqqx")},
      // A later option wins; the first wrong value ends the scan.
      {{"-c", "2", "-c", "3", "image.bin"}, "", 0, File("image.bin").Port("COM3")},
      {{"-d", "9", "-c", "0", "image.bin"}, kDev, 2, {}},
      {{"-c", "3", "-l", "VT5280_CFI_DRIVER.BIN", "-d", "7", "-b", "115200", "-p", "C:\\UP~1\\S.BIN"},
       "",
       0,
       File("C:\\UP~1\\S.BIN").Port("COM3").Device(7).Driver("VT5280_CFI_DRIVER.BIN").Program()},
      {{"-l", long_name, "-p", long_name},
       "",
       0,
       File(long_name).Driver(long_name).Program()},
  };
  for (const Case& c : cases) {
    std::string joined;
    // Names over 40 characters are cut for the trace, so a failure on the long-name row stays
    // readable.
    for (const auto& a : c.args) joined += (a.size() > 40 ? a.substr(0, 40) + "..." : a) + " ";
    SCOPED_TRACE(joined);
    StringConsole out;
    CommandLine r = ParseCommandLine(c.args, out);
    // Checked for accepted lines too, where the empty text means that the parser must print
    // nothing.
    EXPECT_EQ(out.text(), c.printed);
    if (c.status != 0) {
      EXPECT_FALSE(r.accepted);
      EXPECT_EQ(r.status, c.status);
      // The settings of a refused line are left unchecked.
      continue;
    }
    // A failure here leaves the test function, so the rows after it do not run; the EXPECT checks
    // let the loop go on.
    ASSERT_TRUE(r.accepted);
    const RunSettings& s = r.settings;
    const RunSettings& a = c.accepted.s;
    EXPECT_EQ(s.port_name, a.port_name);
    EXPECT_EQ(s.baud, a.baud);
    EXPECT_EQ(s.device, a.device);
    EXPECT_EQ(s.driver_file, a.driver_file);
    EXPECT_EQ(s.load_driver, a.load_driver);
    EXPECT_EQ(s.program, a.program);
    EXPECT_EQ(s.verify, a.verify);
    EXPECT_EQ(s.device_file, a.device_file);
  }
}

// The ports read back the number from the name the command line made.
TEST(CommandLineTest, ComPortNumberOfAPortName) {
  // 0 stands for a name that is no port, which PosixPort::Open refuses. The name must have the
  // exact form the parser makes: "-c 007" gives COM7, so COM03 with its leading zero is refused,
  // as are lower case and a trailing blank.
  const std::pair<const char*, int> cases[] = {
      {"COM1", 1},  {"COM9", 9},   {"COM10", 10}, {"COM255", 255}, {"COM256", 0}, {"COM0", 0},
      {"COM03", 0}, {"COM", 0},    {"COMx", 0},   {"com3", 0},     {"COM3 ", 0},  {"", 0},
  };
  for (const auto& [name, n] : cases) EXPECT_EQ(ComPortNumber(name), n) << name;
}

}  // namespace
}  // namespace isp
