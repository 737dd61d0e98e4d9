#include "serial/port_list_windows.h"

#include <algorithm>
#include <cctype>

namespace serial {
namespace {

// n of "COM<n>" (any case, as Windows takes it), 0 for any other name.
int ComNumber(const std::string& name) {
  if (name.size() < 4 || name.size() > 8) return 0;
  for (size_t i = 0; i < 3; ++i)
    if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return 0;
  if (name[3] == '0') return 0;
  int n = 0;
  for (size_t i = 3; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    n = n * 10 + (name[i] - '0');
  }
  return n <= kHighestListedCom ? n : 0;
}

}  // namespace

std::vector<ListedPort> ListWindowsPorts(WindowsPortSource& source) {
  const std::map<std::string, std::string> friendly = source.friendlyNames();
  std::vector<ListedPort> ports;
  for (const auto& [device, name] : source.serialComm()) {
    if (name.empty()) continue;
    auto f = friendly.find(name);
    std::string text = f == friendly.end() ? name : f->second;
    if (!device.empty()) text += " [" + device + "]";
    ListedPort p{ComNumber(name), text, {}, device, {}};
    auto same = std::find_if(ports.begin(), ports.end(), [&](const ListedPort& q) {
      return p.com > 0 ? q.com == p.com : q.description == p.description;
    });
    if (same == ports.end()) ports.push_back(p);
  }
  // COM numbers in order, the unnumbered ones after them in the order found.
  std::stable_sort(ports.begin(), ports.end(), [](const ListedPort& a, const ListedPort& b) {
    return a.com != 0 && (b.com == 0 || a.com < b.com);
  });
  return ports;
}

}  // namespace serial
