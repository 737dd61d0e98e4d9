#include "upgrader/posix/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <memory>

namespace upg {
namespace {

// fnmatch with only * and ? special: '[' is written as the class "[[]"
// and backslashes are taken literally (FNM_NOESCAPE).
std::string ToFnmatch(const std::string& pattern) {
  std::string out;
  out.reserve(pattern.size());
  for (char c : pattern) {
    if (c == '[')
      out += "[[]";
    else
      out += c;
  }
  return out;
}

bool HasWildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

bool MatchesWildcard(const std::string& pattern, const std::string& name) {
  return ::fnmatch(ToFnmatch(pattern).c_str(), name.c_str(), FNM_NOESCAPE) == 0;
}

std::vector<DirEntry> PosixFileSystem::find(const std::string& pattern) {
  std::vector<DirEntry> out;
  if (pattern.empty() || pattern.find('\0') != std::string::npos) return out;

  std::size_t slash = pattern.rfind('/');
  std::string folder = slash == std::string::npos ? std::string(1, '.')
                       : slash == 0                ? std::string(1, '/')
                                                   : pattern.substr(0, slash);
  std::string last = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  if (last.empty()) return out;

  auto entryOf = [](const std::string& name, const struct stat& st) {
    DirEntry e;
    e.name = name;
    e.isDirectory = S_ISDIR(st.st_mode);
    e.isHidden = !name.empty() && name[0] == '.';
    e.isSystem = !e.isDirectory && !S_ISREG(st.st_mode);  // devices, fifos, sockets
    return e;
  };

  if (!HasWildcard(last)) {
    struct stat st {};
    if (::stat(pattern.c_str(), &st) == 0) out.push_back(entryOf(last, st));
    return out;
  }

  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return out;
  int dfd = ::dirfd(dir.get());
  std::string fn = ToFnmatch(last);
  while (dirent* d = ::readdir(dir.get())) {
    std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    if (::fnmatch(fn.c_str(), name.c_str(), FNM_NOESCAPE) != 0) continue;
    struct stat st {};
    if (::fstatat(dfd, name.c_str(), &st, 0) != 0) continue;  // dangling link or gone meanwhile
    out.push_back(entryOf(name, st));
  }
  return out;
}

std::string PosixFileSystem::removeFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return std::strerror(errno);
}

std::string PosixFileSystem::writeProblem(const std::string& folder) {
  std::string probe = folder + "/.write-check-" + std::to_string(::getpid());
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  if (::unlink(probe.c_str()) != 0) return std::strerror(errno);
  return {};
}

}  // namespace upg
