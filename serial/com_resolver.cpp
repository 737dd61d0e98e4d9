#include "com_resolver.h"

#include <unistd.h>

#include <climits>
#include <string>
#include <sys/stat.h>

namespace serial {

std::string ProgramFolder() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<size_t>(n));
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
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
