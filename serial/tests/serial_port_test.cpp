/*
 * Runs the serial port code against pseudo-terminals and the COM number resolver against temporary
 * folders. In the port tests a Pty stands for the cable: the code under test opens the slave by
 * its path, while the test plays the device by writing to, reading from or closing the master. The
 * resolver tests fill ports/ folders with symbolic links and compare the path or the sentence that
 * comes back. They never create the devices the links point to, so what they check is the choice
 * of name, not whether a port opens.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "serial/com_resolver.h"
#include "serial/serial_port.h"
#include "tests/support/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

// Owns the master descriptor but keeps only the path of the slave, so it must not be copied. If
// openpty fails, slave stays empty and the first open in the test cannot succeed.
struct Pty {
  int master = -1;
  std::string slave;
  Pty() {
    int s = -1;
    char name[256];
    if (openpty(&master, &s, name, nullptr, nullptr) == 0) {
      slave = name;
      close(s);  // the port opens it again by name
    }
  }
  ~Pty() {
    // The test guards against -1 because the hang-up test closes the master itself.
    if (master >= 0) close(master);
  }
};

double MsSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

TEST(SerialPort, OpenIsExclusiveUntilClosed) {
  Pty pty;
  // Both opens come from this one process, so the exclusion has to hold between two descriptors,
  // not merely between two programs.
  auto a = serial::OpenExclusive(pty.slave, 115200);
  ASSERT_EQ(a.status, serial::OpenStatus::Ok);
  auto b = serial::OpenExclusive(pty.slave, 115200);
  EXPECT_EQ(b.status, serial::OpenStatus::Busy);
  EXPECT_EQ(b.fd, -1);
  serial::Close(a.fd);
  auto c = serial::OpenExclusive(pty.slave, 115200);
  EXPECT_EQ(c.status, serial::OpenStatus::Ok);
  serial::Close(c.fd);
}

TEST(SerialPort, OpenReportsMissingDeviceAndNonTty) {
  EXPECT_EQ(serial::OpenExclusive("/nonexistent/ttyX", 115200).status,
            serial::OpenStatus::NoSuchDevice);
  // /dev/null exists and can be opened, so this status has to come from a check that the device is
  // a terminal.
  EXPECT_EQ(serial::OpenExclusive("/dev/null", 115200).status, serial::OpenStatus::NotATerminal);
}

TEST(SerialPort, ReadReturnsWaitingBytesAtOnceAndTimesOutAfterTwentyMs) {
  Pty pty;
  auto p = serial::OpenExclusive(pty.slave, 115200);
  ASSERT_EQ(p.status, serial::OpenStatus::Ok);
  uint8_t buf[1024];

  auto t0 = Clock::now();
  auto r = serial::ReadTimed(p.fd, buf, sizeof buf, 20);
  double waited = MsSince(t0);
  EXPECT_EQ(r.status, serial::ReadStatus::Timeout);
  EXPECT_EQ(r.count, 0u);
  // The lower bound leaves 1 ms for rounding in the timer; the upper one is wide so that a busy
  // machine does not fail the test.
  EXPECT_GE(waited, 19.0);
  EXPECT_LT(waited, 200.0);

  ASSERT_EQ(write(pty.master, "abc", 3), 3);
  usleep(5000);  // let the pty deliver
  // Data waiting: back at once, long before a 2 s time-out.
  t0 = Clock::now();
  // The buffer holds 1024 bytes and only 3 are waiting: the read must return those 3 rather than
  // wait to fill it.
  r = serial::ReadTimed(p.fd, buf, sizeof buf, 2000);
  EXPECT_LT(MsSince(t0), 1000.0);
  ASSERT_EQ(r.status, serial::ReadStatus::Data);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), r.count), "abc");

  // Bytes written to the port arrive at the other end unchanged (raw mode).
  const uint8_t bin[] = {0x00, 0x0d, 0x0a, 0x11, 0x13, 0xff};
  // These are bytes a terminal in its usual mode may alter or act on: 0x0d and 0x0a are line ends,
  // 0x11 and 0x13 are XON and XOFF. With newline translation on output, 0x0a would become 0x0d
  // 0x0a and seven bytes would arrive instead of six.
  ASSERT_TRUE(serial::WriteAll(p.fd, bin, sizeof bin));
  uint8_t got[16];
  usleep(5000);
  ASSERT_EQ(read(pty.master, got, sizeof got), static_cast<ssize_t>(sizeof bin));
  EXPECT_EQ(0, memcmp(got, bin, sizeof bin));
  serial::Close(p.fd);
}

TEST(SerialPort, HangUpOfTheOtherEndIsReported) {
  Pty pty;
  auto p = serial::OpenExclusive(pty.slave, 115200);
  ASSERT_EQ(p.status, serial::OpenStatus::Ok);
  close(pty.master);
  // Keeps the destructor from closing the same number again, which may by then belong to another
  // descriptor.
  pty.master = -1;
  uint8_t buf[16];
  auto t0 = Clock::now();
  auto r = serial::ReadTimed(p.fd, buf, sizeof buf, 2000);
  EXPECT_EQ(r.status, serial::ReadStatus::HangUp);
  EXPECT_LT(MsSince(t0), 1000.0) << "the hang-up waited out the time-out";
  serial::Close(p.fd);
}

TEST(ComResolver, PrefersPortsLinkThenFallsBackToTtyS) {
  testsupport::TempFolder temp("comres");
  const std::filesystem::path& dir = temp.path();
  std::filesystem::create_directories(dir / "ports");
  std::filesystem::create_symlink("/dev/ttyUSB0", dir / "ports" / "COM4");
  // The result is the path of the link itself, not its target.
  EXPECT_EQ(serial::ResolveCom(4, dir.string()), (dir / "ports" / "COM4").string());
  EXPECT_EQ(serial::ResolveCom(1, dir.string()), "/dev/ttyS0");
  // Without a link, COM n falls back to ttyS(n-1), as the Linux names count from 0: COM12 gives
  // ttyS11.
  EXPECT_EQ(serial::ResolveCom(12, dir.string()), "/dev/ttyS11");
}

TEST(ComResolver, TheUsersFolderComesFirstThenTheProgramFolder) {
  testsupport::TempFolder temp("comres2");
  const std::filesystem::path& root = temp.path();
  auto mine = root / "state", shared = root / "program";
  std::filesystem::create_directories(mine / "ports");
  std::filesystem::create_directories(shared / "ports");
  std::filesystem::create_symlink("/dev/ttyUSB0", mine / "ports" / "COM3");
  std::filesystem::create_symlink("/dev/ttyUSB1", shared / "ports" / "COM3");
  std::filesystem::create_symlink("/dev/ttyUSB2", shared / "ports" / "COM5");
  struct Case {
    int n;
    std::string expected;
  } cases[] = {
      {3, (mine / "ports" / "COM3").string()},    // the user's own mapping wins
      {5, (shared / "ports" / "COM5").string()},  // the administrator's for every user
      {7, "/dev/ttyS6"},                          // neither
  };
  for (const Case& c : cases)
    EXPECT_EQ(serial::ResolveCom(c.n, mine.string(), shared.string()), c.expected) << c.n;
}

// The explanation names the device ResolveCom picks, the link that led to
// it, the problem given, and where the user's own link would go.
TEST(ComResolver, ExplainComSaysWhichDeviceAndWhereALinkBelongs) {
  testsupport::TempFolder temp("comres3");
  const std::filesystem::path& root = temp.path();
  const std::string mine = (root / "state").string(), shared = (root / "program").string();
  const std::string dev = (root / "dev").string();
  std::filesystem::create_directories(mine + "/ports");
  std::filesystem::create_directories(shared + "/ports");
  std::filesystem::create_directories(dev);
  std::filesystem::create_symlink("/dev/ttyUSB0", mine + "/ports/COM3");
  std::filesystem::create_symlink("/dev/ttyUSB2", shared + "/ports/COM5");
  // A plain file where a link is expected: the resolver still picks it, and the explanation has to
  // say that it is no link.
  std::ofstream(mine + "/ports/COM4") << "not a link";
  const std::string hint = " (upgrader --console --list-ports names the adapters).";
  // An empty problem ends the first sentence after the device; any other text follows it after a
  // colon. The advice on making a link appears only when the user's own folder has no entry for
  // the number, as for 5 and 7 but not 3 and 4. When both folders are the same, the missing link
  // is named once.
  struct Case {
    int n;
    std::string programFolder, problem, expected;
  } cases[] = {
      {3, shared, "No such file or directory",
       "COM3 is " + mine + "/ports/COM3 -> /dev/ttyUSB0: No such file or directory."},
      {5, shared, "",
       "COM5 is " + shared + "/ports/COM5 -> /dev/ttyUSB2. A link for COM5 belongs in " + mine +
           "/ports, for example: ln -s /dev/ttyUSB0 " + mine + "/ports/COM5" + hint},
      {7, shared, "access was denied",
       "COM7 is " + dev + "/ttyS6 (no link " + mine + "/ports/COM7 or " + shared +
           "/ports/COM7): access was denied. A link for COM7 belongs in " + mine +
           "/ports, for example: ln -s /dev/ttyUSB0 " + mine + "/ports/COM7" + hint},
      {7, mine, "",
       "COM7 is " + dev + "/ttyS6 (no link " + mine + "/ports/COM7). A link for COM7 belongs in " +
           mine + "/ports, for example: ln -s /dev/ttyUSB0 " + mine + "/ports/COM7" + hint},
      {4, shared, "it is not a serial device",
       "COM4 is " + mine + "/ports/COM4, which is not a link: it is not a serial device."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(serial::ExplainCom(c.n, mine, c.programFolder, c.problem, dev), c.expected) << c.n;
    // The device it names is the one the resolver opens.
    EXPECT_NE(c.expected.find(serial::ResolveCom(c.n, mine, c.programFolder, dev)),
              std::string::npos);
  }
}

TEST(ComResolver, ProgramFolderIsTheExecutablesFolder) {
  auto folder = serial::ProgramFolder();
  // The folder is recognised by the test program inside it, so the executable has to be named
  // serial_tests.
  EXPECT_TRUE(std::filesystem::exists(folder + "/serial_tests"));
}

}  // namespace
