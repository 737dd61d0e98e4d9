#include "serial/port_list.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "serial/com_resolver.h"

namespace serial {
namespace {

namespace fs = std::filesystem;

// The number n of a name "<prefix><n>" written as the resolver writes it
// (no sign, no leading zero); nothing for any other name.
std::optional<int> NumberAfter(const std::string& name, const std::string& prefix) {
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return {};
  const std::string digits = name.substr(prefix.size());
  if (digits.size() > 5 || (digits.size() > 1 && digits[0] == '0')) return {};
  int n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return {};
    n = n * 10 + (c - '0');
  }
  return n;
}

std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  return names;
}

// The device a path leads to once every link is followed; nothing when
// it leads nowhere.
std::optional<std::string> DeviceOf(const std::string& path) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec) return {};
  return real.string();
}

// What the system's serial folder knows of the USB adapters: each one's
// device (ttyUSB<n>, ttyACM<n>) and its stable name in serial/by-id.
struct Adapters {
  std::map<std::string, std::string> byId;  // device -> its by-id link's path
  std::set<std::string> devices;            // every adapter's device, canonical
};

Adapters FindAdapters(const std::string& dev) {
  Adapters a;
  for (const std::string& name : NamesIn(dev)) {
    if (!NumberAfter(name, "ttyUSB") && !NumberAfter(name, "ttyACM")) continue;
    if (std::optional<std::string> d = DeviceOf(dev + "/" + name)) a.devices.insert(*d);
  }
  const std::string byId = dev + "/serial/by-id";
  for (const std::string& name : NamesIn(byId)) {
    const std::string link = byId + "/" + name;
    std::optional<std::string> d = DeviceOf(link);
    if (!d) continue;
    a.devices.insert(*d);
    auto [it, added] = a.byId.emplace(*d, link);
    if (!added && link < it->second) it->second = link;  // the same name on every run
  }
  return a;
}

// Every COM number that something could resolve to: a ports/ entry of
// either folder (a dangling link too: it still stands for the port) or an
// existing /dev/ttyS device.
std::set<int> ComCandidates(const PortFolders& f) {
  std::set<int> numbers;
  for (const std::string& folder : {f.folderInUse, f.programFolder}) {
    if (folder.empty()) continue;
    for (const std::string& name : NamesIn(folder + "/ports"))
      if (std::optional<int> n = NumberAfter(name, "COM")) numbers.insert(*n);
  }
  for (const std::string& name : NamesIn(f.dev))
    if (std::optional<int> k = NumberAfter(name, "ttyS")) numbers.insert(*k + 1);
  numbers.erase(numbers.begin(), numbers.lower_bound(1));
  numbers.erase(numbers.upper_bound(kHighestListedCom), numbers.end());
  return numbers;
}

std::string AdapterName(const Adapters& adapters, const std::string& device) {
  auto it = adapters.byId.find(device);
  return it == adapters.byId.end() ? std::string() : fs::path(it->second).filename().string();
}

// What COM n opens: the resolver's device, where a link leads and the
// adapter behind it.
std::string ComDescription(const std::string& path, const std::optional<std::string>& device,
                           const Adapters& adapters) {
  std::error_code ec;
  std::string text = path;
  if (fs::is_symlink(path, ec)) text += " -> " + fs::read_symlink(path, ec).string();
  if (!device) return text + " (missing: no such device)";
  if (device != path && device != fs::path(path).lexically_normal().string() &&
      text.find(*device) == std::string::npos)
    text += " = " + *device;
  const std::string name = AdapterName(adapters, *device);
  if (!name.empty() && text.find(name) == std::string::npos) text += " (" + name + ")";
  return text;
}

// Why this user cannot open `device` for reading and writing, as a run
// would open it; empty when it can. A device its group may use names the
// group, which is what a user is added to.
std::string OpenProblem(const std::string& device) {
  if (::access(device.c_str(), R_OK | W_OK) == 0) return {};
  const int error = errno;
  std::string text = std::strerror(error);
  struct stat st {};
  if (error == EACCES && ::stat(device.c_str(), &st) == 0 &&
      (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP)) {
    if (const group* g = ::getgrgid(st.st_gid)) text += "; members of the group " + std::string(g->gr_name) + " can";
  }
  return text;
}

std::string LinkCommand(const PortFolders& f, const std::string& target, int com) {
  const std::string ports = f.folderInUse + "/ports";
  std::error_code ec;
  const std::string make =
      fs::is_directory(ports, ec) ? std::string() : "mkdir -p " + ShellWord(ports) + " && ";
  return make + "ln -s " + ShellWord(target) + " " + ShellWord(ports + "/COM" + std::to_string(com));
}

}  // namespace

std::string ShellWord(const std::string& text) {
  bool plain = !text.empty();
  for (char c : text) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string("_-./:@%+=,").find(c) != std::string::npos;
    plain = plain && safe;
  }
  if (plain) return text;
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::vector<ListedPort> ListPorts(const PortFolders& f) {
  const Adapters adapters = FindAdapters(f.dev);
  const std::set<int> candidates = ComCandidates(f);
  std::vector<ListedPort> ports;
  std::set<std::string> numbered;  // devices that a COM number reaches
  // Without a folder in use only the program folder's links count.
  const std::string& inUse = f.folderInUse.empty() ? f.programFolder : f.folderInUse;
  for (int n : candidates) {
    const std::string path = ResolveCom(n, inUse, f.programFolder, f.dev);
    const std::optional<std::string> device = DeviceOf(path);
    if (device) numbered.insert(*device);
    ports.push_back({n, ComDescription(path, device, adapters), {}, device.value_or(""),
                     device ? OpenProblem(*device) : std::string()});
  }

  // Each adapter no COM number reaches gets the next number nothing uses.
  int next = 1;
  for (const std::string& device : adapters.devices) {
    if (numbered.count(device)) continue;
    while (next <= kHighestListedCom && candidates.count(next)) ++next;
    const std::string name = AdapterName(adapters, device);
    ListedPort p{0, name.empty() ? device : device + " (" + name + ")", {}, device, OpenProblem(device)};
    if (!f.folderInUse.empty() && next <= kHighestListedCom) {
      auto byId = adapters.byId.find(device);
      p.linkCommand = LinkCommand(f, byId == adapters.byId.end() ? device : byId->second, next++);
    }
    ports.push_back(p);
  }
  return ports;
}

}  // namespace serial
