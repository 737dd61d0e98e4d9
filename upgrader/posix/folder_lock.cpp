#include "upgrader/posix/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace upg {

FolderLock::~FolderLock() { release(); }

FolderLock::Result FolderLock::take(const std::string& folder) {
  release();
  error_.clear();
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error_ = std::strerror(errno);
    return last_ = Result::Failed;
  }
  int rc;
  while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    const int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return last_ = Result::Busy;
    error_ = std::strerror(e);
    return last_ = Result::Failed;
  }
  fd_ = fd;
  return last_ = Result::Locked;
}

void FolderLock::release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string FolderLock::BusyMessage(const std::string& folder) {
  return "Another upgrader is already running in " + folder + ". Close it first.";
}

std::string FolderLock::message(const std::string& folder) const {
  if (last_ == Result::Busy) return BusyMessage(folder);
  return "The program folder " + folder + " cannot be locked for this upgrader (" + error_ +
         "). Nothing was done.";
}

}  // namespace upg
