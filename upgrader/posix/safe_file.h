// The one way the programs reach a working file: every file they write,
// create, empty or remove inside the folder in use (log.txt, settings.ini,
// the scaler image's copy, isp-output.txt, the fleet's folders and their
// console.txt) goes through these calls.
//
// A working file is named by the folder in use, taken as it is given (the
// user or the program chose it), and a name inside it whose elements are
// separated by '/'. Below the folder in use no symbolic link is followed:
// every folder on the way must be a real folder and the file itself a
// regular file. Nothing is ever opened that could wait (a FIFO) or act (a
// device): what stands at a name is looked at before it is opened, and the
// opened file is checked again to be that regular file. A file is never
// written through: a new one is created in its place.
#pragma once

#include <cstdint>
#include <optional>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace upg {

// Why a file could not be reached.
struct FileProblem {
  std::string text;      // in the platform's words
  bool missing = false;  // nothing at the name, or a folder on the way is missing
};

// An open working file for writing; closed when it goes.
class WorkingFile {
 public:
  WorkingFile() = default;
  explicit WorkingFile(int fd) : fd_(fd) {}
  WorkingFile(WorkingFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  WorkingFile& operator=(WorkingFile&& o) noexcept;
  ~WorkingFile();
  bool isOpen() const { return fd_ >= 0; }
  // Writes all of `data`; false when it could not.
  bool write(const void* data, std::size_t n);
  // Flushes to the disk and closes; false when either failed.
  bool close();

 private:
  int fd_ = -1;
};

// Creates `name` in `folder` as a new regular file, replacing a regular
// file that stood there (it is removed, not emptied, so another name of it
// keeps its bytes). Anything else at the name (a link, a folder, a FIFO, a
// device) is left alone and the file is not made. `problem` says why not.
WorkingFile CreateWorkingFile(const std::string& folder, const std::string& name,
                              std::string& problem);

// Appends `data` to the regular file `name` in `folder` (made when
// missing) in a single write on a descriptor opened for appending only, so
// what the file held is never rewritten and a line is never split among
// another writer's. A link, a folder, a FIFO or a device at the name is
// left alone. Empty when all of `data` was written and flushed to the
// disk, else why not.
std::string AppendWorkingFile(const std::string& folder, const std::string& name,
                              const std::string& data);

// Reads the regular file `name` in `folder`: at most `cap` bytes, or the
// last `cap` bytes when `tail`. `size` gets the file's whole size. Nothing
// when there is no regular file there (`problem` says what is there).
std::optional<std::string> ReadWorkingFile(const std::string& folder, const std::string& name,
                                           uint64_t cap, bool tail, uint64_t& size,
                                           FileProblem& problem);
// The same file from its start, handed to `take` in pieces of at most
// `piece` bytes instead of returned; nothing is handed over when the file
// holds more than `cap` bytes. `size` gets the bytes read, more than `cap`
// when the file grew past it while it was read (what was handed over then
// is not the whole file). False when it cannot be opened or read.
bool ScanWorkingFile(const std::string& folder, const std::string& name, uint64_t cap, size_t piece,
                     const std::function<void(std::string_view)>& take, uint64_t& size,
                     FileProblem& problem);

// Removes `name` in `folder` (a link is removed itself, never its target).
// Empty when nothing is there afterwards; else why it still is. A folder
// is not removed.
std::string RemoveWorkingFile(const std::string& folder, const std::string& name);

// Makes the folder `name` in `folder` (and the folders on the way) when it
// is missing. Empty when it is a real folder afterwards.
std::string MakeWorkingFolder(const std::string& folder, const std::string& name);

// Removes the folder `name` in `folder` with everything inside it. Links
// inside are removed themselves; nothing outside the folder is touched. A
// link at `name` (or on the way) is refused. Empty when it is gone.
std::string RemoveWorkingFolder(const std::string& folder, const std::string& name);

// Removes everything inside the real folder `name` in `folder` and keeps
// the folder itself (a lock held on it stays meaningful). Links inside are
// removed themselves; a link at `name` (or on the way) is refused. Empty
// when it is empty afterwards.
std::string EmptyWorkingFolder(const std::string& folder, const std::string& name);

// Makes a new folder `prefix` + six random characters in `folder`, readable
// by the user alone; its name, or nothing (`problem` says why).
std::optional<std::string> MakeRunFolder(const std::string& folder, const std::string& prefix,
                                         std::string& problem);

// Makes the symbolic link `name` in `folder` pointing at `target`.
std::string MakeWorkingLink(const std::string& folder, const std::string& name,
                            const std::string& target);

// The real folders (not links) in `folder` named `prefix` + six characters,
// as MakeRunFolder names them.
std::vector<std::string> RunFoldersIn(const std::string& folder, const std::string& prefix);

// --- Files at a path of their own -----------------------------------------

// Reads at most `cap` bytes of the regular file at `path`, links followed
// (a file the user named). `whole` tells whether it ended within the cap.
// Nothing when there is no regular file there, without waiting.
std::optional<std::string> ReadRegularFile(const std::string& path, uint64_t cap, bool& whole,
                                           FileProblem& problem);

// Replaces the file at `path` atomically: `data` goes to a new file beside
// it, which is then renamed over it. A link at `path` is replaced by the
// file, its target is never changed. False when nothing was changed.
bool ReplaceFileAtomically(const std::string& path, const std::string& data);

}  // namespace upg
