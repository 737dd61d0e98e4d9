/*
 * Takes an exclusive flock on the folder without waiting and keeps the descriptor open for as long
 * as the lock is held.
 */
#include "upgrader/posix/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace upg {

FolderLock::~FolderLock() { release(); }

FolderLock::Result FolderLock::take(const std::string& folder) {
  // An earlier lock goes first, so a failed take leaves none held.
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
    // Saved because close may change errno.
    const int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return last_ = Result::Busy;
    error_ = std::strerror(e);
    return last_ = Result::Failed;
  }
  handle_ = fd;
  return last_ = Result::Locked;
}

void FolderLock::release() {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));
  handle_ = kNone;
}

}  // namespace upg
