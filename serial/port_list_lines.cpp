/*
 * Renders the entries as text in one pass, keeping their order, so numbered ports must come first
 * for the heading to separate them from the rest.
 */
#include <algorithm>

#include "serial/port_list.h"

namespace serial {

std::vector<std::string> PortListLines(const std::vector<ListedPort>& ports) {
  std::vector<std::string> lines;
  bool adapterHeading = false;
  for (const ListedPort& p : ports) {
    if (p.com > 0) {
      std::string number = "COM" + std::to_string(p.com);
      // COM3 and COM255 are both padded to 7 characters; a longer name still gets one space.
      number.resize(std::max<size_t>(number.size() + 1, 7), ' ');
      lines.push_back(number + p.description);
      continue;
    }
    if (!adapterHeading) lines.push_back("Serial devices with no COM number yet:");
    adapterHeading = true;
    lines.push_back("  " + p.description);
    if (!p.linkCommand.empty()) lines.push_back("    " + p.linkCommand);
  }
  if (ports.empty()) lines.push_back("No serial port found.");
  return lines;
}

}  // namespace serial
