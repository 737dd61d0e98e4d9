/*
 * Checks how ParseConsoleArgs turns a command line into settings or a one-line error, and that
 * ConsoleUsage mentions the options. Most tests walk a table of argument lists, each with the
 * value or the exact error text expected, and name the failing row through SCOPED_TRACE. Results
 * are compared only for accepted rows; for a refused one the error alone counts. The tests of
 * relative paths change the working folder, which the whole process shares, and put it back at
 * their end.
 */
#include "upgrader/console/console_args.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "tests/support/temp_folder.h"

namespace upg::console {
namespace {

namespace fs = std::filesystem;

// Covers "--port 12" and "--port=3" alike, the options in different orders, and a file name with a
// blank in it.
TEST(ConsoleArgs, AcceptsTheOptionsInEitherFormAndMakesTheListAbsolute) {
  testsupport::TempFolder temp("console_args");
  const std::string dir = temp.path().string();
  std::ofstream(dir + "/up list.txt") << "x";
  // Kept so that the tests that run later in this process start from the folder they expect.
  const fs::path before = fs::current_path();
  fs::current_path(dir);

  // The list is given relative to the working folder just set; the result must be the full path
  // with the "./" gone.
  ParsedArgs r = ParseConsoleArgs({"--console", "--port", "12", "--list", "./up list.txt", "--yes"});
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.args.port, "12");
  EXPECT_EQ(r.args.list, dir + "/up list.txt");
  EXPECT_TRUE(r.args.yes);

  // An already absolute path must come through unchanged, and the --yes of the call before must
  // leave no trace in this result.
  r = ParseConsoleArgs({"--port=3", "--list=" + dir + "/up list.txt", "--console"});
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.args.port, "3");
  EXPECT_EQ(r.args.list, dir + "/up list.txt");
  EXPECT_FALSE(r.args.yes);

  r = ParseConsoleArgs({"--console"});
  EXPECT_EQ(r.error, "");
  // With --console alone no option counts as given: port and list are empty, and the two switches
  // are off.
  EXPECT_FALSE(r.args.port || r.args.list || r.args.yes || r.args.help);

  fs::current_path(before);
}

// --folder names the folder in use: an existing folder, made absolute.
TEST(ConsoleArgs, FolderIsAnExistingFolderMadeAbsolute) {
  // Holds one folder and one plain file, so that a path that exists but is no folder can be told
  // from one that is missing; both are refused with the same wording.
  testsupport::TempFolder temp("console_folder");
  const std::string dir = temp.path().string();
  fs::create_directories(dir + "/state");
  std::ofstream(dir + "/file") << "x";
  const fs::path before = fs::current_path();
  fs::current_path(dir);
  // The first row ends its folder in a slash, which the expected path lacks. In the refused rows
  // the message quotes the name as typed, not made absolute.
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> folder;
    std::string error;
  } cases[] = {
      {{"--console", "--folder", "state/"}, dir + "/state", ""},
      {{"--folder=" + dir + "/state"}, dir + "/state", ""},
      {{"--folder", "missing"}, std::nullopt, "--folder: 'missing' is not a folder"},
      {{"--folder", "file"}, std::nullopt, "--folder: 'file' is not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ParsedArgs r = ParseConsoleArgs(c.args);
    EXPECT_EQ(r.error, c.error);
    if (c.error.empty()) {
      EXPECT_EQ(r.args.folder, c.folder);
    }
  }
  fs::current_path(before);
}

// --verify (read back), --verify-checksum and --no-verify: the last one
// given counts; none of them leaves the remembered choice alone.
TEST(ConsoleArgs, VerifyChoiceFollowsTheLastSwitch) {
  // An empty verify means that no switch was given, which differs from VerifyMode::None, the
  // explicit choice of --no-verify. The rows with two switches swap their order, so a fixed
  // priority among them would fail.
  struct Case {
    std::vector<std::string> args;
    std::optional<VerifyMode> verify;
  } cases[] = {
      {{"--console"}, std::nullopt},
      {{"--console", "--verify"}, VerifyMode::Data},
      {{"--verify-checksum"}, VerifyMode::Checksum},
      {{"--no-verify", "--console"}, VerifyMode::None},
      {{"--verify", "--no-verify"}, VerifyMode::None},
      {{"--verify", "--verify-checksum"}, VerifyMode::Checksum},
      {{"--verify-checksum", "--port", "3", "--verify"}, VerifyMode::Data},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ParsedArgs r = ParseConsoleArgs(c.args);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.args.verify, c.verify);
  }
  // The switches take no value and are matched whole: a "=1" after one, or a longer name that
  // merely starts like one, is an unknown option, quoted in full.
  for (const char* bad : {"--verify=1", "--verify=data", "--verify-data", "--verify-checksum=1"})
    EXPECT_EQ(ParseConsoleArgs({bad}).error, std::string("unknown option '") + bad + "'");
}

// Separates an option at the end of the line without its value ("--list") from one given an empty
// value ("--list="), which gets as far as the check of the file name. A name that only begins like
// an option, such as "--portx", is not taken for it.
TEST(ConsoleArgs, RefusesWhatTheDialogsWouldNotTake) {
  // The rows rely on the machine: /tmp must be a folder and /nonexistent must not exist.
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--port"}, "--port needs a value"},
      {{"--list"}, "--list needs a value"},
      {{"--list", "/nonexistent/list.txt"}, "--list: '/nonexistent/list.txt': No such file or directory"},
      {{"--list", "/tmp"}, "--list: '/tmp' is not a file"},
      {{"--list="}, "--list: '': empty name"},
      {{"--console", "--frobnicate"}, "unknown option '--frobnicate'"},
      {{"--portx", "3"}, "unknown option '--portx'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    EXPECT_EQ(ParseConsoleArgs(c.args).error, c.error);
  }
}

// Port texts of --port and --ports go through one place: a plain decimal
// number 1 to 255 (the ISP tool takes no other), leading zeros dropped so
// both find the same ports/COM<n>, and no port twice.
TEST(ConsoleArgs, PortTextsAreNumbersFrom1To255EachGivenOnce) {
  // Duplicates are looked for after the zeros are dropped and across both options, so "3,03" and
  // "--port 5 --ports 3,5" are refused. The twenty nines exceed 64 bits and must be refused as out
  // of range, not wrapped to some valid port. For --ports the message names the bad item and then
  // the whole list, which shows where an empty item as in "3,,4" came from.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> ports;  // when accepted
    std::string error;               // when refused
  } cases[] = {
      {{"--port", "3"}, {"3"}, ""},
      {{"--port", "03"}, {"3"}, ""},
      {{"--port=255"}, {"255"}, ""},
      {{"--ports", "03,4,0012"}, {"3", "4", "12"}, ""},
      {{"--port", "0"}, {}, "--port: '0' is no COM port number from 1 to 255"},
      {{"--port", "000"}, {}, "--port: '000' is no COM port number from 1 to 255"},
      {{"--port", "256"}, {}, "--port: '256' is no COM port number from 1 to 255"},
      {{"--port", "300"}, {}, "--port: '300' is no COM port number from 1 to 255"},
      {{"--port", "99999999999999999999"}, {}, "--port: '99999999999999999999' is no COM port number from 1 to 255"},
      {{"--port", "x"}, {}, "--port: 'x' is no COM port number from 1 to 255"},
      {{"--port", "3a"}, {}, "--port: '3a' is no COM port number from 1 to 255"},
      {{"--port", "-3"}, {}, "--port: '-3' is no COM port number from 1 to 255"},
      {{"--port", " 3"}, {}, "--port: ' 3' is no COM port number from 1 to 255"},
      {{"--port="}, {}, "--port: '' is no COM port number from 1 to 255"},
      {{"--ports", "3,300"}, {}, "--ports: '300' is no COM port number from 1 to 255 (in '3,300')"},
      {{"--ports", "3,,4"}, {}, "--ports: '' is no COM port number from 1 to 255 (in '3,,4')"},
      {{"--ports", "3,03"}, {}, "COM3 is given more than once"},
      {{"--port", "3", "--port=03"}, {}, "COM3 is given more than once"},
      {{"--port", "5", "--ports", "3,5"}, {}, "COM5 is given more than once"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ParsedArgs r = ParseConsoleArgs(c.args);
    EXPECT_EQ(r.error, c.error);
    if (c.error.empty()) {
      EXPECT_EQ(r.args.ports, c.ports);
      // The single port field follows the last port given: "03,4,0012" yields ports 3, 4 and 12,
      // and port is "12". With --port alone both hold the same number.
      EXPECT_EQ(r.args.port, c.ports.back());
    }
  }
}

// --history N: a count of upgrades, 1 or more; it asks for no upgrade and
// never makes a fleet run, whatever ports are given beside it.
TEST(ConsoleArgs, HistoryTakesACountOfOneOrMore) {
  // The row with "--ports 3,4" is the one that matters for the fleet check below: two ports would
  // otherwise suggest a run over several. The twenty nines show that a count too large for 64 bits
  // is refused rather than cut down.
  struct Case {
    std::vector<std::string> args;
    size_t count;       // when accepted
    std::string error;  // when refused
  } cases[] = {
      {{"--history", "5"}, 5, ""},
      {{"--history=1"}, 1, ""},
      {{"--history", "20", "--ports", "3,4"}, 20, ""},
      {{"--history"}, 0, "--history needs a value"},
      {{"--history", "0"}, 0, "--history: '0' is no count of upgrades (1 or more)"},
      {{"--history", "-2"}, 0, "--history: '-2' is no count of upgrades (1 or more)"},
      {{"--history", "ten"}, 0, "--history: 'ten' is no count of upgrades (1 or more)"},
      {{"--history", "99999999999999999999"}, 0,
       "--history: '99999999999999999999' is no count of upgrades (1 or more)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const ParsedArgs r = ParseConsoleArgs(c.args);
    EXPECT_EQ(r.error, c.error);
    if (c.error.empty()) {
      EXPECT_EQ(r.args.history, c.count);
      // Checked for accepted rows only, as a refused command line has no settings worth asking
      // about.
      EXPECT_FALSE(IsFleetRun(r.args));
    }
  }
}

// Looks for each text anywhere in the help, so order and layout are free to change. The list is
// kept by hand: a new option is checked only once it is added here. The exit status texts are
// included because scripts depend on them.
TEST(ConsoleArgs, UsageNamesEveryOption) {
  const std::string usage = ConsoleUsage();
  for (const char* word : {"--console", "--port N", "--list FILE", "--yes", "--verify",
                           "--verify-checksum", "--no-verify", "--folder DIR", "--list-ports", "--history N",
                           "Exit status", "130 stopped", "Exit status of a fleet run"})
    EXPECT_NE(usage.find(word), std::string::npos) << word;
}

}  // namespace
}  // namespace upg::console
