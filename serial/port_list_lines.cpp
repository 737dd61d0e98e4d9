/*
 * Turns a port list into console text in one pass that keeps the caller's order, adding the reason
 * to ports this user cannot open.
 */
#include <algorithm>

#include "serial/port_list.h"

namespace serial {
namespace {

// The port's description, with what keeps this user from opening it.
std::string Described(const ListedPort& p) {
  if (p.openProblem.empty()) return p.description;
  return p.description + " (this user cannot open it: " + p.openProblem + ")";
}

}  // namespace

std::vector<std::string> PortListLines(const std::vector<ListedPort>& ports) {
  std::vector<std::string> lines;
  bool adapterHeading = false;
  for (const ListedPort& p : ports) {
    if (p.com > 0) {
      std::string number = "COM" + std::to_string(p.com);
      // Pads to seven columns, or to one space past a longer number: COM3 gets three spaces,
      // COM255 one.
      number.resize(std::max<size_t>(number.size() + 1, 7), ' ');
      lines.push_back(number + Described(p));
      continue;
    }
    // Numbered entries must come first in the list, or they would print under this heading.
    if (!adapterHeading) lines.push_back("Serial devices with no COM number yet:");
    adapterHeading = true;
    lines.push_back("  " + Described(p));
    if (!p.linkCommand.empty()) lines.push_back("    " + p.linkCommand);
  }
  if (ports.empty()) lines.push_back("No serial port found.");
  return lines;
}

}  // namespace serial
