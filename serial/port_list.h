// The serial ports a technician can choose from, by COM number and by what
// they are: on Linux every COM number that resolves (a ports/ link and its
// target, a /dev/ttyS device) and every USB adapter that has no COM number
// yet, with the shell line that gives it one; on Windows the ports the
// system lists (port_list_windows.h).
#pragma once

#include <string>
#include <vector>

namespace serial {

// The highest COM number listed: the ISP tool takes 1 to 255, so a larger
// number cannot carry a whole upgrade.
inline constexpr int kHighestListedCom = 255;

struct ListedPort {
  int com = 0;              // its COM number; 0: it has none (yet)
  std::string description;  // what it is: device, link and target, adapter name
  // For an adapter with no COM number: the shell line that gives it the
  // first free one (a link in <folder in use>/ports).
  std::string linkCommand;
  // The device it opens (links followed); empty when it leads nowhere. On
  // Windows the system's name for it (\Device\Serial0).
  std::string device;
  // Why this user cannot open that device for reading and writing (a
  // root-only /dev/ttyS0); empty when it can, or when it leads nowhere.
  std::string openProblem;
};

// Where the Linux lister looks: the two folders that hold ports/ links, in
// the resolver's order, and the device folder (a fake tree in tests). With
// no folder in use, an adapter gets no link line.
struct PortFolders {
  std::string folderInUse;
  std::string programFolder;
  std::string dev = "/dev";
};

// COM ports first, by number, then the adapters with no COM number.
std::vector<ListedPort> ListPorts(const PortFolders& folders);

// `text` as one word of a POSIX shell line: as it is when it holds only
// characters no shell treats specially, else in single quotes.
std::string ShellWord(const std::string& text);

// The list as the console prints it, one line per entry (an adapter's
// link line indented below it).
std::vector<std::string> PortListLines(const std::vector<ListedPort>& ports);

}  // namespace serial
