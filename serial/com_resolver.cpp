/*
 * Turns a COM number into a device path by probing the ports/ folders on disk, and puts the same
 * choice into words. ExplainCom gets its device from ResolveCom and tells from the returned path
 * alone which case applied, so both must build their paths alike. Nothing is cached: each call
 * looks at the links anew.
 */
#include "com_resolver.h"

#include "port_list.h"

#include <unistd.h>

#include <climits>
#include <string>
#include <sys/stat.h>

namespace serial {

std::string ProgramFolder() {
  char buf[PATH_MAX];
  // readlink writes no terminating zero, so the string below is built from the count n.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<size_t>(n));
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // For a program at /name the slash is at 0, and substr would give an empty folder.
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string WorkingFolder() {
  char buf[PATH_MAX];
  if (!getcwd(buf, sizeof buf)) return ".";
  std::string folder = buf;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

namespace {

// Where `link` points, as the link says it; empty when it is no link.
std::string LinkTarget(const std::string& link) {
  char buf[PATH_MAX];
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

std::string ExplainCom(int n, const std::string& folder_in_use, const std::string& program_folder,
                       const std::string& problem, const std::string& dev) {
  const std::string com = "COM" + std::to_string(n);
  const std::string own = folder_in_use + "/ports/" + com;
  const std::string device = ResolveCom(n, folder_in_use, program_folder, dev);
  std::string named;
  // ResolveCom falls back to this path when neither folder has an entry: for n = 3, /dev/ttyS2.
  if (device == dev + "/ttyS" + std::to_string(n - 1)) {
    named = device + " (no link " + own;
    if (program_folder != folder_in_use) named += " or " + program_folder + "/ports/" + com;
    named += ")";
  } else {
    const std::string target = LinkTarget(device);
    named = target.empty() ? device + ", which is not a link" : device + " -> " + target;
  }
  std::string text = com + " is " + named + (problem.empty() ? "." : ": " + problem + ".");
  // A link found in the program folder gets the hint too, since one in the folder in use would
  // take precedence over it.
  if (device != own)
    text += " A link for " + com + " belongs in " + folder_in_use +
            "/ports, for example: ln -s /dev/ttyUSB0 " + ShellWord(own) +
            " (upgrader --console --list-ports names the adapters).";
  return text;
}

std::string ResolveCom(int n, const std::string& folder_in_use, const std::string& program_folder,
                       const std::string& dev) {
  for (const std::string& folder : {folder_in_use, program_folder}) {
    std::string link = folder + "/ports/COM" + std::to_string(n);
    struct stat st;
    // lstat: a dangling link still names the user's choice, so it is used
    // (and then reported as a missing device) rather than silently replaced.
    if (lstat(link.c_str(), &st) == 0) return link;
  }
  return dev + "/ttyS" + std::to_string(n - 1);
}

}  // namespace serial
