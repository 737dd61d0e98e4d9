/*
 * Gives a served port a stable path through a symlink, made before serving and withdrawn
 * afterwards if it is still the caller's own.
 */
#include "sim/programs/port_link.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace sim {

bool MakeLink(const std::string& link, const std::string& target, std::string& error) {
  struct stat st;
  // lstat examines the link itself, so a dangling one is found and replaced too.
  if (lstat(link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      error = link + " exists and is not a symlink";
      return false;
    }
    unlink(link.c_str());
  }
  if (symlink(target.c_str(), link.c_str()) != 0) {
    error = link + ": cannot create the symlink: " + std::strerror(errno);
    return false;
  }
  return true;
}

void RemoveLink(const std::string& link, const std::string& target) {
  char buf[PATH_MAX];
  ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  // readlink adds no terminator, hence the explicit length.
  if (n > 0 && std::string(buf, static_cast<size_t>(n)) == target) unlink(link.c_str());
}

}  // namespace sim
