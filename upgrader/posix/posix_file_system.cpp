#include "upgrader/posix/posix_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "upgrader/common/profile.h"
#include "upgrader/posix/safe_file.h"

namespace upg {

// The pattern is taken as a literal path, wildcards included, so the result holds one entry at
// most.
std::vector<DirEntry> PosixFileSystem::find(const std::string& pattern) {
  std::vector<DirEntry> out;
  // A NUL inside the string would end the path early in c_str(), and stat would look at a
  // different file from the one named.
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
  // A file that is already gone counts as removed.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return std::strerror(errno);
}

std::string PosixFileSystem::writeProblem(const std::string& folder) {
  std::string probe = folder + "/.write-check-" + std::to_string(::getpid());
  // O_EXCL makes the probe new or not at all. A file or link that already has this name makes the
  // open fail, and the return below comes before the unlink, so it is neither written nor removed.
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  // A folder that lets files be created but not removed counts as a problem too.
  if (::unlink(probe.c_str()) != 0) return std::strerror(errno);
  return {};
}

namespace {

// A scanned file is read this much at a time.
constexpr size_t kScanPiece = 1 << 20;

// A read's outcome from what safe_file.h gave.
FileRead Outcome(std::optional<std::string> bytes, bool whole, uint64_t size,
                 const FileProblem& problem) {
  FileRead r;
  r.size = size;
  if (bytes && whole) {
    r.result = FileRead::Result::Read;
    r.bytes = std::move(*bytes);
  } else if (bytes) {
    // The bytes of a file over the limit are dropped; the caller gets only its size.
    r.result = FileRead::Result::TooLarge;
  } else {
    r.result = problem.missing ? FileRead::Result::Missing : FileRead::Result::Unreadable;
    r.problem = problem.text;
  }
  return r;
}

class PosixOutputFile : public OutputFile {
 public:
  explicit PosixOutputFile(WorkingFile f) : file_(std::move(f)) {}
  bool write(const std::string& data) override { return file_.write(data.data(), data.size()); }

 private:
  WorkingFile file_;
};

}  // namespace

FileRead PosixFileSystem::readFile(const std::string& path, uint64_t maxBytes) {
  bool whole = false;
  FileProblem problem;
  std::optional<std::string> bytes = ReadRegularFile(path, maxBytes, whole, problem);
  uint64_t size = bytes ? bytes->size() : 0;
  struct stat st {};
  // For a file over the limit the byte count is not the file's size, so stat supplies it: with a
  // limit of 262144, a file of 300000 bytes reports 300000. If stat fails, the byte count stays.
  if (bytes && !whole && ::stat(path.c_str(), &st) == 0) size = static_cast<uint64_t>(st.st_size);
  return Outcome(std::move(bytes), whole, size, problem);
}

FileRead PosixFileSystem::readWorkingFile(const std::string& folder, const std::string& name,
                                          uint64_t maxBytes, bool tail) {
  uint64_t size = 0;
  FileProblem problem;
  std::optional<std::string> bytes = ReadWorkingFile(folder, name, maxBytes, tail, size, problem);
  // A tail is meant to be part of a longer file, so it passes as whole whatever the size. Without
  // it, a limit of 100 accepts a size of 100 and makes 101 TooLarge.
  return Outcome(std::move(bytes), tail || size <= maxBytes, size, problem);
}

FileRead PosixFileSystem::scanWorkingFile(const std::string& folder, const std::string& name,
                                          uint64_t maxBytes,
                                          const std::function<void(std::string_view)>& take) {
  uint64_t size = 0;
  FileProblem problem;
  const bool read = ScanWorkingFile(folder, name, maxBytes, kScanPiece, take, size, problem);
  return Outcome(read ? std::optional<std::string>(std::string()) : std::nullopt, size <= maxBytes, size,
                 problem);
}

std::string PosixFileSystem::writeWorkingFile(const std::string& folder, const std::string& name,
                                              const std::string& bytes) {
  std::string problem;
  WorkingFile f = CreateWorkingFile(folder, name, problem);
  if (!f.isOpen()) return problem;
  // close is tested as well, since a write error may show up only there. After a failed write it
  // is not called here, so errno still belongs to the write.
  if (!f.write(bytes.data(), bytes.size()) || !f.close()) return std::strerror(errno);
  return {};
}

std::unique_ptr<OutputFile> PosixFileSystem::createWorkingFile(const std::string& folder,
                                                               const std::string& name,
                                                               std::string& problem) {
  WorkingFile f = CreateWorkingFile(folder, name, problem);
  if (!f.isOpen()) return nullptr;
  // The open file moves into the returned object, which owns it from then on.
  return std::make_unique<PosixOutputFile>(std::move(f));
}

std::string PosixFileSystem::appendWorkingFile(const std::string& folder, const std::string& name,
                                              const std::string& line) {
  return AppendWorkingFile(folder, name, line);
}

std::string PosixFileSystem::removeWorkingFile(const std::string& folder, const std::string& name) {
  return RemoveWorkingFile(folder, name);
}

std::optional<std::string> PosixFileSystem::makeRunFolder(const std::string& folder,
                                                          const std::string& prefix,
                                                          std::string& problem) {
  return MakeRunFolder(folder, prefix, problem);
}

std::vector<std::string> PosixFileSystem::runFolders(const std::string& folder,
                                                     const std::string& prefix) {
  return RunFoldersIn(folder, prefix);
}

std::string PosixFileSystem::removeRunFolder(const std::string& folder, const std::string& name) {
  return RemoveWorkingFolder(folder, name);
}

std::string PosixFileSystem::profileString(const std::string& section, const std::string& key,
                                           const std::string& def, const std::string& file) {
  return GetProfileString(section, key, def, file);
}

bool PosixFileSystem::writeProfileString(const std::string& section, const std::string& key,
                                         const std::string& value, const std::string& file) {
  return WriteProfileString(section, key, value, file);
}

std::optional<uint64_t> PosixFileSystem::freeBytes(const std::string& folder) {
  struct statvfs vfs {};
  if (::statvfs(folder.c_str(), &vfs) != 0) return std::nullopt;
  // f_bavail is what an unprivileged user may still fill, counted in units of f_frsize. Both are
  // widened before the multiplication: 2000000 blocks of 4096 bytes make 8192000000, more than 32
  // bits hold.
  return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
}

std::string PosixFileSystem::readProblem(const std::string& path) {
  // O_NONBLOCK: a FIFO or a device must not hold the check up.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  struct stat st {};
  // fstat asks about the file that was opened, even if the path names another one by now.
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return regular ? std::string() : "not a regular file";
}

std::string PosixFileSystem::runProblem(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
  // Folders must be turned away before the access test, because X_OK on a folder only means that
  // it may be searched.
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (::access(path.c_str(), X_OK) != 0) return std::strerror(errno);
  return {};
}

std::optional<FileIdentity> PosixFileSystem::identity(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

}  // namespace upg
