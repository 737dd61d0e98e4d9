// Image files and the protocol log "log.txt".
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace isp {

struct IspContext;

// Image buffer size: an image file is cut at 8 MiB.
constexpr size_t kImageCapacity = 8u * 1024 * 1024;
// The zero filler after an image's bytes: a last short data frame reads up
// to this far past the image's end.
constexpr size_t kImageFiller = 32;

// Reads `name` (relative to the current directory) into `buf` up to `cap`
// bytes and prints the load report; returns the number of bytes read. The
// kImageFiller bytes after the image are zeroed (`buf` holds cap +
// kImageFiller bytes); nothing beyond them is touched, so an image buffer
// left uninitialised costs only the memory its image needs. A file that
// cannot be opened prints "Could not open bin file: ..." and ends the run
// with status 1 (throws FatalExit).
size_t LoadImage(IspContext& ctx, const std::string& name, uint8_t* buf, size_t cap);

// The protocol log: a text file with CR LF line ends. Every writer skips its
// write while no file is open. Text is buffered and written out on Close()
// and on destruction, so every ending of the run keeps it.
class LogFile {
 public:
  LogFile() = default;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile() { Close(); }

  // Creates (or empties) the file. A symbolic link at `path` is not
  // followed, and only a regular file (or a character device such as
  // /dev/null) is taken: a link, a folder or a FIFO stays untouched. False
  // when it cannot be created, with the reason in `reason` when given.
  bool Create(const std::string& path, std::string* reason = nullptr);
  bool IsOpen() const { return file_ != nullptr; }
  // Writes `text`, each "\n" as CR LF; a CR is written unchanged.
  void Write(std::string_view text);
  // Writes `prefix`, then each word as four lower-case hex digits and a
  // blank, then `suffix`.
  void WriteWords(std::string_view prefix, const uint16_t* words, size_t count,
                  std::string_view suffix);
  // Writes out what is buffered and closes the file.
  void Close();
  // The first write or close error since Create() (an errno value), 0 when
  // every byte reached the file. A full disk shows here, often only at
  // Close(): the log is then cut, and the run cannot count as a success.
  int error() const { return error_; }

 private:
  void Put(const char* data, size_t len);

  FILE* file_ = nullptr;
  std::unique_ptr<char[]> buffer_;  // the stream's buffer, freed after fclose
  int error_ = 0;
};

}  // namespace isp
