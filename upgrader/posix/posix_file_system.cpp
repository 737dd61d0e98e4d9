#include "upgrader/posix/posix_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace upg {

std::vector<DirEntry> PosixFileSystem::find(const std::string& pattern) {
  std::vector<DirEntry> out;
  if (pattern.empty() || pattern.find('\0') != std::string::npos) return out;
  std::size_t slash = pattern.rfind('/');
  std::string last = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  if (last.empty()) return out;

  struct stat st {};
  if (::stat(pattern.c_str(), &st) != 0) return out;  // not there, or a dangling link
  DirEntry e;
  e.name = last;
  e.isDirectory = S_ISDIR(st.st_mode);
  e.isHidden = last[0] == '.';
  e.isSystem = !e.isDirectory && !S_ISREG(st.st_mode);  // devices, fifos, sockets
  out.push_back(std::move(e));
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

std::optional<uint64_t> PosixFileSystem::freeBytes(const std::string& folder) {
  struct statvfs vfs {};
  if (::statvfs(folder.c_str(), &vfs) != 0) return std::nullopt;
  return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
}

std::string PosixFileSystem::readProblem(const std::string& path) {
  // O_NONBLOCK: a FIFO or a device must not hold the check up.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return regular ? std::string() : "not a regular file";
}

std::string PosixFileSystem::runProblem(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (::access(path.c_str(), X_OK) != 0) return std::strerror(errno);
  return {};
}

}  // namespace upg
