/*
 * Reads, writes and removes files and folders so that what stands at a name is checked both before
 * and after it is opened. Calls that take a folder and a name go through OpenParent, which walks
 * down one descriptor at a time; the last step then acts on the leaf relative to the parent's
 * descriptor, so renaming a folder on the way cannot redirect it. Reading goes on through
 * OpenRegular and ReadUpTo or a piecewise loop, and clearing folders through EmptyFolder. Failures
 * travel as text taken from errno, which must be read before another call changes it. No state is
 * kept between calls; descriptors are owned by Fd or WorkingFile.
 */
#include "upgrader/posix/safe_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace upg {
namespace {

// O_NONBLOCK makes opening a FIFO return at once instead of waiting for the other end, and
// O_NOCTTY keeps a terminal from becoming the controlling one. These matter when the name changes
// between the look and the open. The writing calls clear O_NONBLOCK again once the file is open.
constexpr int kNoWait = O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// An open descriptor that closes itself.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  // The source is set to -1 so that the descriptor is closed once, by the new owner.
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  // Swapping hands the old descriptor to the source, whose destructor closes it. With a temporary,
  // as in OpenParent, that happens at the end of the statement.
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Gives up ownership: the destructor then does nothing, and the caller must close the descriptor
  // or pass it on.
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

std::string Errno() { return std::strerror(errno); }

// The reason of the call that failed last.
FileProblem FromErrno() {
  // Saved first, since strerror and building the string may change errno. ENOTDIR counts as
  // missing too: a parent that is no folder cannot hold the name.
  const int err = errno;
  return {std::strerror(err), err == ENOENT || err == ENOTDIR};
}

// What stands at a name that is not a regular file, in a few words.
std::string WhatIsThere(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
  if (S_ISDIR(st.st_mode)) return "it is a folder";
  if (S_ISFIFO(st.st_mode)) return "it is a FIFO";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "it is a device";
  if (S_ISSOCK(st.st_mode)) return "it is a socket";
  return "it is not a regular file";
}

// The elements of a name inside the folder in use; empty when one of them
// is empty, "." or "..".
std::vector<std::string> Elements(const std::string& name) {
  // "a/b" gives {"a", "b"}, while "", "/a", "a//b" and "a/" give an empty list, which OpenParent
  // refuses. One bad element rejects the whole name.
  std::vector<std::string> out;
  size_t at = 0;
  // `<=` allows one more round after a trailing slash: for "a/", `at` becomes 2, equal to the
  // size, and the empty element found there rejects the name.
  while (at <= name.size()) {
    size_t slash = name.find('/', at);
    if (slash == std::string::npos) slash = name.size();
    std::string e = name.substr(at, slash - at);
    // A NUL byte is refused because the system calls take c_str() and would stop at it, acting on
    // a shorter name than the one checked here.
    if (e.empty() || e == "." || e == ".." || e.find('\0') != std::string::npos) return {};
    out.push_back(std::move(e));
    at = slash + 1;
  }
  return out;
}

// The folder that holds the last element of `name`, reached from `folder`
// without following a link below it; `leaf` gets the last element. With
// `create`, missing folders on the way are made.
Fd OpenParent(const std::string& folder, const std::string& name, bool create, std::string& leaf,
              FileProblem& problem) {
  std::vector<std::string> parts = Elements(name);
  if (parts.empty() || folder.empty()) {
    problem = {"not a name inside the folder in use", false};
    return Fd();
  }
  // Opened without O_NOFOLLOW: the folder in use may itself be reached through a link. The ban on
  // links starts with the elements below it.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) {
    problem = FromErrno();
    return Fd();
  }
  leaf = parts.back();
  parts.pop_back();
  // Each element is opened relative to the descriptor of the one before, so O_NOFOLLOW covers
  // every step; on a full path it would cover only the last. A name with one element skips the
  // loop, and the folder in use is returned itself.
  for (const std::string& part : parts) {
    int next = ::openat(dir.fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && create) {
      // EEXIST is no failure: another process may have made the folder in between. The second
      // open, again with O_NOFOLLOW, decides whether it is a real one.
      if (::mkdirat(dir.fd, part.c_str(), 0777) != 0 && errno != EEXIST) {
        problem = FromErrno();
        return Fd();
      }
      next = ::openat(dir.fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) {
      // A link or a file in a folder's place is reported with `missing` false, so the removing
      // calls do not take it for a name that is already gone. A plain ENOENT keeps `missing` true
      // through FromErrno.
      if (errno == ELOOP || errno == ENOTDIR)
        problem = {part + ": not a real folder", false};
      else
        problem = FromErrno(), problem.text = part + ": " + problem.text;
      return Fd();
    }
    dir = Fd(next);
  }
  return dir;
}

// Inode numbers are unique only within one device, so both must match.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens the regular file `leaf` of `dir` for reading without waiting and
// without following a link.
Fd OpenRegular(int dir, const std::string& leaf, struct stat& st, FileProblem& problem) {
  struct stat before {};
  // The look comes first because merely opening a device can have an effect. On success `st`
  // describes the opened file, not this first look.
  if (::fstatat(dir, leaf.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
    problem = FromErrno();
    return Fd();
  }
  if (!S_ISREG(before.st_mode)) {
    problem = {WhatIsThere(before), false};
    return Fd();
  }
  Fd fd(::openat(dir, leaf.c_str(), O_RDONLY | O_NOFOLLOW | kNoWait));
  if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0) {
    problem = {Errno(), false};
    return Fd();
  }
  // The name may have been given to another file between the look and the open. Comparing the
  // descriptor's own data with the first look catches that.
  if (!S_ISREG(st.st_mode) || !SameFile(st, before)) {
    problem = {"it changed while it was opened", false};
    return Fd();
  }
  return fd;
}

// One write may take only part of the data, so the loop goes on from where it stopped. A result of
// 0 counts as failure, as going on could loop without end.
bool WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Reads up to `n` bytes from `fd` at its position. The buffer starts at
// what the file is `expected` to hold from there, one byte more to see its
// end, and grows only for a file that grew meanwhile: a generous `n` costs
// no memory for a short file.
std::optional<std::string> ReadUpTo(int fd, uint64_t n, uint64_t expected) {
  std::string buf;
  // With `n` 1048576 and `expected` 100 the buffer gets 101 bytes: one read returns 100, the next
  // returns 0 in the spare byte's place, and nothing has to grow.
  buf.resize(static_cast<size_t>(std::min(n, expected + 1)));
  size_t got = 0;
  for (;;) {
    if (got == buf.size()) {
      if (buf.size() >= n) break;
      // A full buffer below `n` means there may be more than expected. It doubles, but goes to at
      // least 64 KiB and never past `n`: 101 bytes become 65536 when `n` allows it.
      buf.resize(static_cast<size_t>(std::min<uint64_t>(n, std::max<uint64_t>(2 * buf.size(), 64 * 1024))));
    }
    ssize_t r = ::read(fd, buf.data() + got, buf.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::nullopt;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  buf.resize(got);
  return buf;
}

// Removes everything inside the open folder `dir`, links as themselves.
bool EmptyFolder(int dir, std::string& problem) {
  // closedir also closes the descriptor that fdopendir took over, so the listing works on a
  // duplicate and the caller's `dir` stays usable for the removals below.
  int copy = ::dup(dir);
  if (copy < 0) return problem = Errno(), false;
  DIR* d = ::fdopendir(copy);
  if (!d) {
    ::close(copy);
    return problem = Errno(), false;
  }
  // The names are collected before anything is removed, so that removals cannot disturb the
  // listing. The stream is also closed before the recursion, which leaves one open descriptor per
  // level.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  for (const std::string& n : names) {
    // Tried as a non-folder first, which removes a link itself. ENOENT means that someone else
    // already removed the entry, which is the result wanted.
    if (::unlinkat(dir, n.c_str(), 0) == 0 || errno == ENOENT) continue;
    // Linux answers EISDIR for a folder and POSIX names EPERM. EPERM can also mean a file that may
    // not be removed; the open below then fails with O_DIRECTORY and that is reported.
    if (errno != EISDIR && errno != EPERM) return problem = n + ": " + Errno(), false;
    Fd sub(::openat(dir, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub.fd < 0) return problem = n + ": " + Errno(), false;
    if (!EmptyFolder(sub.fd, problem)) return false;
    if (::unlinkat(dir, n.c_str(), AT_REMOVEDIR) != 0) return problem = n + ": " + Errno(), false;
  }
  return true;
}

}  // namespace

WorkingFile& WorkingFile::operator=(WorkingFile&& o) noexcept {
  // The file held before moves into `o` and is closed when `o` goes.
  std::swap(fd_, o.fd_);
  return *this;
}

WorkingFile::~WorkingFile() {
  // Closes without flushing or reporting; a caller that must know whether the bytes arrived has to
  // call close() first.
  if (fd_ >= 0) ::close(fd_);
}

bool WorkingFile::write(const void* data, std::size_t n) {
  return fd_ >= 0 && WriteAll(fd_, static_cast<const char*>(data), n);
}

bool WorkingFile::close() {
  if (fd_ < 0) return false;
  bool ok = ::fsync(fd_) == 0;
  if (::close(fd_) != 0) ok = false;
  // Given up even when closing failed: on Linux the descriptor is gone by then, and its number may
  // already belong to another file. A second close() returns false.
  fd_ = -1;
  return ok;
}

WorkingFile CreateWorkingFile(const std::string& folder, const std::string& name,
                              std::string& problem) {
  std::string leaf;
  FileProblem why;
  Fd dir = OpenParent(folder, name, true, leaf, why);
  if (dir.fd < 0) {
    problem = why.text;
    return WorkingFile();
  }
  struct stat st {};
  // When the look fails, for whatever reason, the code goes on to the exclusive open, which
  // succeeds for a missing name and otherwise gives the reason.
  if (::fstatat(dir.fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISREG(st.st_mode)) {
      problem = WhatIsThere(st);
      return WorkingFile();
    }
    if (::unlinkat(dir.fd, leaf.c_str(), 0) != 0 && errno != ENOENT) {
      problem = Errno();
      return WorkingFile();
    }
  }
  // Exclusive: whatever took the name in between makes this fail.
  Fd fd(::openat(dir.fd, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | kNoWait, 0666));
  if (fd.fd < 0) {
    problem = Errno();
    return WorkingFile();
  }
  ::fcntl(fd.fd, F_SETFL, ::fcntl(fd.fd, F_GETFL) & ~O_NONBLOCK);
  return WorkingFile(fd.release());
}

std::string AppendWorkingFile(const std::string& folder, const std::string& name,
                              const std::string& data) {
  std::string leaf;
  FileProblem why;
  Fd dir = OpenParent(folder, name, true, leaf, why);
  if (dir.fd < 0) return why.text;
  struct stat before {};
  const bool existed = ::fstatat(dir.fd, leaf.c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0;
  // errno still belongs to the fstatat above; only ENOENT means that the file may be made.
  if (!existed && errno != ENOENT) return Errno();
  if (existed && !S_ISREG(before.st_mode)) return WhatIsThere(before);
  // A file that was missing is made now; one that stood there is opened as
  // it is, and must still be the regular file looked at.
  const int create = existed ? 0 : O_CREAT | O_EXCL;
  Fd fd(::openat(dir.fd, leaf.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | kNoWait | create, 0666));
  if (fd.fd < 0) return Errno();
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) return Errno();
  // For a file made just now there is no earlier look to compare with; O_EXCL already ensured that
  // it is new.
  if (!S_ISREG(st.st_mode) || (existed && !SameFile(st, before))) return "it changed while it was opened";
  ::fcntl(fd.fd, F_SETFL, ::fcntl(fd.fd, F_GETFL) & ~O_NONBLOCK);
  // WriteAll is not used here: finishing a partial write with a second one could let another
  // writer's data in between. Only a call interrupted before it wrote anything is repeated.
  ssize_t w = -1;
  do {
    w = ::write(fd.fd, data.data(), data.size());
  } while (w < 0 && errno == EINTR);
  if (w < 0) return Errno();
  if (static_cast<size_t>(w) != data.size()) return "only part of it could be written";
  if (::fsync(fd.fd) != 0) return Errno();
  // Released first, so that the destructor does not close the same number again.
  if (::close(fd.release()) != 0) return Errno();
  return {};
}

std::optional<std::string> ReadWorkingFile(const std::string& folder, const std::string& name,
                                           uint64_t cap, bool tail, uint64_t& size,
                                           FileProblem& problem) {
  size = 0;
  std::string leaf;
  Fd dir = OpenParent(folder, name, false, leaf, problem);
  if (dir.fd < 0) return std::nullopt;
  struct stat st {};
  Fd fd = OpenRegular(dir.fd, leaf, st, problem);
  if (fd.fd < 0) return std::nullopt;
  size = static_cast<uint64_t>(st.st_size);
  // For a tail of a 1000-byte file with `cap` 300, reading starts at 700 and 300 bytes are
  // expected. A file no longer than `cap` is read from its start.
  if (tail && size > cap && ::lseek(fd.fd, static_cast<off_t>(size - cap), SEEK_SET) < 0) {
    problem = {Errno(), false};
    return std::nullopt;
  }
  const uint64_t from = tail && size > cap ? size - cap : 0;
  std::optional<std::string> bytes = ReadUpTo(fd.fd, cap, size - from);
  if (!bytes) problem = {Errno(), false};
  return bytes;
}

bool ScanWorkingFile(const std::string& folder, const std::string& name, uint64_t cap, size_t piece,
                     const std::function<void(std::string_view)>& take, uint64_t& size,
                     FileProblem& problem) {
  size = 0;
  std::string leaf;
  Fd dir = OpenParent(folder, name, false, leaf, problem);
  if (dir.fd < 0) return false;
  struct stat st {};
  Fd fd = OpenRegular(dir.fd, leaf, st, problem);
  if (fd.fd < 0) return false;
  size = static_cast<uint64_t>(st.st_size);
  // True with `size` above `cap` and no call of `take`: the caller must compare the two to tell a
  // file that is too large from one that was scanned.
  if (size > cap) return true;
  std::string buf(std::min<uint64_t>(piece, size + 1), '\0');
  uint64_t got = 0;
  // One byte past the cap is asked for too: a file that grew while it was
  // read is then told as too large instead of handed over cut short.
  while (got <= cap) {
    const ssize_t r = ::read(fd.fd, buf.data(), std::min<uint64_t>(buf.size(), cap + 1 - got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      problem = {Errno(), false};
      return false;
    }
    if (r == 0) break;
    // Cuts off the byte past the cap. With `cap` 10 and 9 bytes already handed over, a read of 2
    // passes on 1, `got` becomes 11, the loop ends and `size` reports 11.
    const uint64_t n = std::min<uint64_t>(static_cast<uint64_t>(r), cap - std::min(got, cap));
    if (n > 0) take(std::string_view(buf.data(), static_cast<size_t>(n)));
    got += static_cast<uint64_t>(r);
  }
  size = got;
  return true;
}

std::string RemoveWorkingFile(const std::string& folder, const std::string& name) {
  std::string leaf;
  FileProblem problem;
  Fd dir = OpenParent(folder, name, false, leaf, problem);
  // A missing folder on the way means the file is not there either, so it counts as removed.
  if (dir.fd < 0) return problem.missing ? std::string() : problem.text;
  if (::unlinkat(dir.fd, leaf.c_str(), 0) == 0 || errno == ENOENT) return {};
  return errno == EISDIR ? "it is a folder" : Errno();
}

std::string MakeWorkingFolder(const std::string& folder, const std::string& name) {
  std::string leaf;
  FileProblem problem;
  Fd dir = OpenParent(folder, name, true, leaf, problem);
  if (dir.fd < 0) return problem.text;
  if (::mkdirat(dir.fd, leaf.c_str(), 0777) != 0 && errno != EEXIST) return Errno();
  // mkdirat accepts whatever already has the name through EEXIST; this open tells a real folder
  // from a file or a link.
  Fd made(::openat(dir.fd, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (made.fd < 0) return errno == ELOOP || errno == ENOTDIR ? "not a real folder" : Errno();
  return {};
}

std::string RemoveWorkingFolder(const std::string& folder, const std::string& name) {
  std::string leaf;
  FileProblem problem;
  Fd dir = OpenParent(folder, name, false, leaf, problem);
  if (dir.fd < 0) return problem.missing ? std::string() : problem.text;
  Fd sub(::openat(dir.fd, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (sub.fd < 0) {
    if (errno == ENOENT) return {};
    return errno == ELOOP || errno == ENOTDIR ? "not a real folder" : Errno();
  }
  std::string why;
  // Emptied through the open descriptor, so the name is not looked up again until the final
  // removal. That one needs an empty folder: an entry added meanwhile makes it fail, and the
  // reason is returned.
  if (!EmptyFolder(sub.fd, why)) return why;
  if (::unlinkat(dir.fd, leaf.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return Errno();
  return {};
}

std::string EmptyWorkingFolder(const std::string& folder, const std::string& name) {
  std::string leaf;
  FileProblem problem;
  Fd dir = OpenParent(folder, name, false, leaf, problem);
  // Unlike in RemoveWorkingFolder, a missing folder is an error here, since the caller expects it
  // to remain.
  if (dir.fd < 0) return problem.text;
  Fd sub(::openat(dir.fd, leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (sub.fd < 0) return errno == ELOOP || errno == ENOTDIR ? "not a real folder" : Errno();
  std::string why;
  return EmptyFolder(sub.fd, why) ? std::string() : why;
}

std::optional<std::string> MakeRunFolder(const std::string& folder, const std::string& prefix,
                                         std::string& problem) {
  std::string path = folder + "/" + prefix + "XXXXXX";
  // mkdtemp writes its six characters over the X's in `path` itself, so the name can be cut out
  // afterwards: "/tmp/w/run-Ab12Cd" with folder "/tmp/w" gives "run-Ab12Cd".
  if (!::mkdtemp(path.data())) {
    problem = Errno();
    return std::nullopt;
  }
  return path.substr(folder.size() + 1);
}

std::string MakeWorkingLink(const std::string& folder, const std::string& name,
                            const std::string& target) {
  std::string leaf;
  FileProblem problem;
  Fd dir = OpenParent(folder, name, true, leaf, problem);
  if (dir.fd < 0) return problem.text;
  // `target` is stored as it is, without checking that it exists. A name already taken fails with
  // EEXIST; nothing is replaced.
  if (::symlinkat(target.c_str(), dir.fd, leaf.c_str()) != 0) return Errno();
  return {};
}

std::vector<std::string> RunFoldersIn(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> out;
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.fd < 0) return out;
  // The stream takes over the descriptor, and closedir closes it.
  DIR* d = ::fdopendir(dir.release());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    // The 6 stands for the characters mkdtemp fills in: for the prefix "run-" only names of
    // exactly 10 characters pass.
    if (n.size() != prefix.size() + 6 || n.compare(0, prefix.size(), prefix) != 0) continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
      out.push_back(n);
  }
  ::closedir(d);
  return out;
}

std::optional<std::string> ReadRegularFile(const std::string& path, uint64_t cap, bool& whole,
                                           FileProblem& problem) {
  whole = false;
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) {
    problem = FromErrno();
    return std::nullopt;
  }
  if (!S_ISREG(before.st_mode)) {
    problem = {WhatIsThere(before), false};
    return std::nullopt;
  }
  Fd fd(::open(path.c_str(), O_RDONLY | kNoWait));
  struct stat st {};
  if (fd.fd < 0 || ::fstat(fd.fd, &st) != 0) {
    problem = {Errno(), false};
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode) || !SameFile(st, before)) {
    problem = {"it changed while it was opened", false};
    return std::nullopt;
  }
  // One byte beyond the cap is asked for to tell a full file from a cut one. With `cap` 10, a file
  // of 10 bytes is whole; a longer one yields 11 bytes, is marked as not whole and cut to 10.
  std::optional<std::string> bytes = ReadUpTo(fd.fd, cap + 1, static_cast<uint64_t>(st.st_size));
  if (!bytes) {
    problem = {Errno(), false};
    return std::nullopt;
  }
  whole = bytes->size() <= cap;
  if (!whole) bytes->resize(static_cast<size_t>(cap));
  return bytes;
}

bool ReplaceFileAtomically(const std::string& path, const std::string& data) {
  const size_t slash = path.rfind('/');
  // The new file must be in the same folder, as rename does not work across file systems. "a.ini"
  // gives "."; "/a.ini" gives an empty folder, which becomes "/" below.
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (folder.empty()) folder = "/";
  if (base.empty()) return false;

  struct stat old {};
  // lstat, so that for a link the target's mode is not taken over; the new file then keeps its
  // default mode.
  const bool hadOld = ::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);

  std::random_device rd;
  std::string tmp;
  Fd fd;
  // Only a name that is already taken leads to another try, 16 at most; other errors end the call
  // at once.
  for (int attempt = 0; attempt < 16 && fd.fd < 0; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x.tmp", static_cast<unsigned>(rd()));
    tmp = folder + "/." + base + suffix;
    fd = Fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | kNoWait, 0666));
    if (fd.fd < 0 && errno != EEXIST) return false;
  }
  if (fd.fd < 0) return false;

  bool ok = WriteAll(fd.fd, data.data(), data.size());
  // Carries over the old permissions, which the umask would otherwise have narrowed at creation.
  if (ok && hadOld) ok = ::fchmod(fd.fd, old.st_mode & 07777) == 0;
  // Flushed and closed before the rename, so that a write error found late still leaves the old
  // file in place. Up to the rename only the temporary file is touched, and it is removed on
  // failure.
  if (ok) ok = ::fsync(fd.fd) == 0;
  if (::close(fd.release()) != 0) ok = false;
  if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace upg
