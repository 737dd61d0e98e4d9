// settings.ini in a file of our own: the file part around the text work of
// profile_text.h (reading at most kProfileFileMax bytes of a regular file,
// and replacing the file through a temporary file and a rename).
#include "upgrader/common/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <random>
#include <utility>

#include "upgrader/common/profile_text.h"

namespace upg {
namespace {

// Whether `file` is a regular file (or a link to one). Anything else that
// stands at the path (a folder, a FIFO, a device, a socket) is no settings
// file: opening a FIFO waits for a writer, and opening a device can act on
// the device.
bool IsRegularFile(const std::string& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Reads at most `cap` bytes of a regular file; nullopt when there is none
// at the path or it cannot be read. The path is checked before it is
// opened, and the opened file again (without waiting, should a FIFO have
// taken its place in between). `whole` tells whether the file ended within
// the cap.
std::optional<std::string> ReadCapped(const std::string& file, std::size_t cap, bool& whole) {
  if (!IsRegularFile(file)) return std::nullopt;
  int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string buf(cap + 1, '\0');
  std::size_t got = 0;
  bool failed = false;
  while (got < buf.size()) {
    ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (failed) return std::nullopt;
  whole = got <= cap;
  buf.resize(got <= cap ? got : cap);
  return buf;
}

bool WriteAllFd(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes `data` to a new file beside `file` and renames it over `file`.
bool ReplaceFile(const std::string& file, const std::string& data) {
  std::size_t slash = file.rfind('/');
  std::string folder = slash == std::string::npos ? "." : file.substr(0, slash);
  std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
  if (folder.empty()) folder = "/";

  struct stat old {};
  bool hadOld = ::stat(file.c_str(), &old) == 0;

  std::random_device rd;
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(rd()));
    tmp = folder + "/." + base + suffix;
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;

  bool ok = WriteAllFd(fd, data);
  if (ok && hadOld) ok = ::fchmod(fd, old.st_mode & 07777) == 0;
  if (ok) ok = ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (ok) ok = ::rename(tmp.c_str(), file.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace

std::string GetProfileString(const std::string& section, const std::string& key,
                             const std::string& def, const std::string& file) {
  bool whole = false;
  std::optional<std::string> buf = ReadCapped(file, kProfileFileMax, whole);
  if (!buf) return CutProfileValue(def);
  return ProfileValue(*buf, section, key, def);
}

bool WriteProfileString(const std::string& section, const std::string& key,
                        const std::string& value, const std::string& file) {
  if (!ProfileWriteAllowed(section, key, value)) return false;  // the file is not even read
  std::string buf;
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return false;  // never written through nor replaced
    bool whole = false;
    std::optional<std::string> read = ReadCapped(file, kProfileFileMax, whole);
    if (!read || !whole) return false;  // unreadable, or too large to rewrite safely
    buf = std::move(*read);
  } else if (errno != ENOENT) {
    return false;
  }
  std::optional<std::string> out = ProfileTextWithValue(buf, section, key, value);
  return out && ReplaceFile(file, *out);
}

}  // namespace upg
