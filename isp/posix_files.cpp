#include "isp/system_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace isp {

FILE* OpenImageFile(const std::string& name) {
  // A folder opens on Linux: fstat tells it apart.
  FILE* f = nullptr;
  int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0)
    f = fdopen(fd, "rb");
  if (!f && fd >= 0) close(fd);
  return f;
}

FILE* OpenLogFile(const std::string& path, std::string& reason) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                0666);
  if (fd < 0) {
    const int error = errno;
    struct stat st;
    // ELOOP: the log path itself is a link (O_NOFOLLOW); ENXIO: a FIFO.
    if (error == ELOOP && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      reason = "it is a symbolic link";
    else if (error == ENXIO)
      reason = "it is not a regular file";
    else
      reason = strerror(error);
    return nullptr;
  }
  // A regular file; a character device such as /dev/null may take the
  // trace too. A folder, a FIFO or a socket never holds it.
  struct stat st;
  if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode))) {
    reason = "it is not a regular file";
    close(fd);
    return nullptr;
  }
  FILE* f = nullptr;
  if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0) f = fdopen(fd, "wb");
  if (!f) {
    reason = strerror(errno);
    close(fd);
  }
  return f;
}

}  // namespace isp
