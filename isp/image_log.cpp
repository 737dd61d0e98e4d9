/*
 * Loads an image into the caller's buffer and keeps the protocol log. Log text is accepted only
 * between Create and Close; Write and WriteWords both end in Put, which records the first failure
 * for error(). Buffered bytes may fail as late as Close.
 */
#include "isp/image_log.h"

#include <cerrno>
#include <cstring>

#include "isp/isp_context.h"
#include "isp/system_files.h"

namespace isp {

size_t LoadImage(IspContext& ctx, const std::string& name, uint8_t* buf, size_t cap) {
  FILE* f = OpenImageFile(name);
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

bool LogFile::Create(const std::string& path, std::string* reason) {
  Close();
  // Cleared after Close, which may have recorded an error of the previous file.
  error_ = 0;
  std::string why;
  file_ = OpenLogFile(path, why);
  if (!file_) {
    if (reason) *reason = why;
    return false;
  }
  // The buffer is handed over: given none, the C library picks its own size
  // (4 KiB) whatever size is asked for. 64 KiB is a write every few hundred
  // frames of a burn.
  constexpr size_t kBufferSize = 64 * 1024;
  buffer_ = std::make_unique<char[]>(kBufferSize);
  // Must come before the first write to the stream.
  setvbuf(file_, buffer_.get(), _IOFBF, kBufferSize);
  return true;
}

void LogFile::Put(const char* data, size_t len) {
  // Callers have checked file_. EIO stands in for a zero errno, so a failure never reads as
  // success.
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
  // The 108 bytes hold 21 words, enough for a frame's 18; further words are left out.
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
  // Keeps a stale errno from being taken for the reason fclose failed.
  errno = 0;
  if (fclose(file_) != 0 && error_ == 0) error_ = errno ? errno : EIO;
  file_ = nullptr;
  // Freed only now, because fclose still writes out from this buffer.
  buffer_.reset();
}

}  // namespace isp
