#include "isp/image_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include "wintext/utf16.h"
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>

#include "isp/isp_context.h"

namespace isp {

size_t LoadImage(IspContext& ctx, const std::string& name, uint8_t* buf, size_t cap) {
  // Only a regular file holds an image. The open does not block, so a FIFO
  // or a device given as the image is refused instead of holding the run
  // forever; a folder opens on Linux but holds no image either.
  FILE* f = nullptr;
#ifdef _WIN32
  // The name is UTF-8; the system takes it as UTF-16.
  const std::wstring wide = wintext::PathW(name);
  struct _stat64 st;
  if (!wide.empty() && _wstat64(wide.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == S_IFREG)
    f = _wfopen(wide.c_str(), L"rb");
#else
  int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0)
    f = fdopen(fd, "rb");
  if (!f && fd >= 0) close(fd);
#endif
  if (!f) {
    ctx.console.Write(Format("Could not open bin file: %s\n", name.c_str()));
    throw FatalExit{kStatusFatal};
  }
  size_t size = fread(buf, 1, cap, f);
  fclose(f);
  std::memset(buf + size, 0, kImageFiller);
  ctx.console.Write(Format("\nLoaded Bin file: %s\nSize = 0x%08x Bytes\n", name.c_str(),
                           static_cast<unsigned>(size)));
  return size;
}

namespace {

// Opens `path` for writing, created or emptied. On POSIX a symbolic link
// is refused rather than followed, and the open does not block (a FIFO
// with no reader would otherwise hold the run before it starts).
FILE* OpenLog(const std::string& path, std::string& reason) {
#ifdef _WIN32
  const std::wstring wide = wintext::PathW(path);
  FILE* f = wide.empty() ? nullptr : _wfopen(wide.c_str(), L"wb");
  if (!f) reason = wide.empty() ? "it is no valid name" : strerror(errno);
  return f;
#else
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
#endif
}

}  // namespace

bool LogFile::Create(const std::string& path, std::string* reason) {
  Close();
  error_ = 0;
  std::string why;
  file_ = OpenLog(path, why);
  if (!file_) {
    if (reason) *reason = why;
    return false;
  }
  // The buffer is handed over: given none, the C library picks its own size
  // (4 KiB) whatever size is asked for. 64 KiB is a write every few hundred
  // frames of a burn.
  constexpr size_t kBufferSize = 64 * 1024;
  buffer_ = std::make_unique<char[]>(kBufferSize);
  setvbuf(file_, buffer_.get(), _IOFBF, kBufferSize);
  return true;
}

void LogFile::Put(const char* data, size_t len) {
  if (fwrite(data, 1, len, file_) != len && error_ == 0) error_ = errno ? errno : EIO;
}

void LogFile::Write(std::string_view text) {
  if (!file_) return;
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      Put(text.data() + start, text.size() - start);
      return;
    }
    Put(text.data() + start, lf - start);
    Put("\r\n", 2);
    start = lf + 1;
  }
}

void LogFile::WriteWords(std::string_view prefix, const uint16_t* words, size_t count,
                         std::string_view suffix) {
  if (!file_) return;
  static const char kHex[] = "0123456789abcdef";
  char line[kFrameBytes * 3];  // five characters a word
  size_t n = 0;
  for (size_t i = 0; i < count && n + 5 <= sizeof line; ++i) {
    uint16_t w = words[i];
    line[n++] = kHex[w >> 12];
    line[n++] = kHex[(w >> 8) & 15];
    line[n++] = kHex[(w >> 4) & 15];
    line[n++] = kHex[w & 15];
    line[n++] = ' ';
  }
  Write(prefix);
  Put(line, n);
  Write(suffix);
}

void LogFile::Close() {
  if (!file_) return;
  errno = 0;
  if (fclose(file_) != 0 && error_ == 0) error_ = errno ? errno : EIO;
  file_ = nullptr;
  buffer_.reset();
}

}  // namespace isp
