// What the upgrader takes from its surroundings. The logic in link/,
// package/, upgrade/ and shell/ uses only these interfaces; the Qt front
// end, the console front end and the test simulation host implement them.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "upgrader/common/line_errors.h"

namespace upg {

// ---------------------------------------------------------------------------
// Serial-port control (the main window's MSComm1).

// Error numbers raised by the serial-port control.
constexpr int kCommNoSuchPort = 8002;   // no such port number
constexpr int kCommPortInUse = 8005;    // held by another program
constexpr int kCommPortClosed = 8018;   // operation valid only while open
constexpr int kCommLineState = 8021;    // line state cannot be read

// The projector's command line: 38400 baud, 8N1 (10 bits a character on
// the line), no flow control.
constexpr unsigned kProjectorBaud = 38400;

// Receive-event codes delivered through SerialControl::commEvent().
constexpr int kCommEvReceive = 2;
constexpr int kCommEvTransmitFull = 1010;

// A trapped error: a control's error number. Thrown by the serial-port
// control and caught by the error trap of the routine that armed one.
struct TrapError : std::exception {
  explicit TrapError(int n, std::string d = {}) : number(n), detail(std::move(d)) {}
  const char* what() const noexcept override { return detail.c_str(); }
  int number;
  std::string detail;  // what the platform said, for logs; never shown instead of a message
};

// What a serial control still holds of what was written: the time its
// modelled transmit buffer takes to drain, and what its device says it
// still has queued for the line.
struct TransmitBacklog {
  int32_t modelMs = 0;  // 0: drained, or no model
  // TIOCOUTQ or cbOutQue; none where the device cannot tell. A device may
  // say 0 while it still holds bytes (a pty, some USB adapters).
  std::optional<uint32_t> queuedBytes;
};

class SerialControl {
 public:
  virtual ~SerialControl() = default;

  // Port number; starts at 3. Set only while the port is closed.
  virtual void setCommPort(int16_t n) = 0;
  virtual int16_t commPort() const = 0;

  virtual bool portOpen() const = 0;
  // Opening throws TrapError 8002, 8005 or 8021; closing a closed port is a no-op.
  virtual void setPortOpen(bool open) = 0;

  // Writes are queued in order. Throw 8018 while closed.
  virtual void output(const std::string& text) = 0;
  virtual void outputBytes(const std::vector<uint8_t>& bytes) = 0;
  // Everything waiting, as text (one character per byte). Throws 8018 while closed.
  virtual std::string input() = 0;
  // InBufferCount = 0: drops everything waiting. Throws 8018 while closed.
  virtual void discardInput() = 0;

  virtual void setInputMode(int mode) = 0;  // 0 text, 1 binary
  virtual int inputMode() const = 0;

  virtual bool dtrEnable() const = 0;
  virtual void setDtrEnable(bool on) = 0;

  // What the last opening that failed tried and why, in words for the
  // user: the device, the link that named it, where a link for the port
  // belongs. Empty when the platform cannot tell.
  virtual std::string openFailure() const { return {}; }

  // The event being delivered to the OnComm handler.
  virtual int commEvent() const = 0;
  // The device the current port number opens, for the record of an
  // upgrade; empty where that cannot be told.
  virtual std::string devicePath() const { return {}; }
  // The device itself (every link followed) that the port led to when it
  // was last opened, and that its number leads to now; empty where that
  // cannot be told, or when it leads nowhere now. An upgrade compares the
  // two before the ISP tool opens the port by its number.
  virtual std::string openedDevice() const { return {}; }
  virtual std::string currentDevice() const { return {}; }
  // The line errors the device reported since the last resetLineErrors(),
  // over every opening since; nothing when an opening in that time could
  // not count them (a pty keeps no count) or none was made.
  virtual std::optional<LineErrors> lineErrors() const { return std::nullopt; }
  virtual void resetLineErrors() {}
  // What is still on its way to the line; never blocks. Nothing while
  // closed.
  virtual TransmitBacklog transmitBacklog() { return {}; }
  // The OnComm handler; the host calls it on the main thread while events
  // are processed, with commEvent() telling why.
  std::function<void()> onComm;
  // Called on the main thread once the host has closed the port because
  // its device went away (reads failing, the line hung up, the adapter
  // removed), with the device it had open.
  std::function<void(const std::string& device)> onHangUp;
};

// ---------------------------------------------------------------------------
// Clock and event processing (behind Delay and the one-second timer).

class EventLoop {
 public:
  virtual ~EventLoop() = default;
  // Milliseconds since some start, as GetTickCount gives them (wraps).
  virtual uint32_t tickCount() = 0;
  // Processes every pending event once. When none is pending, first blocks
  // until the next event arrives or `maxWaitMs` have passed, whichever is
  // first. Never spins. maxWaitMs 0: process what is pending, do not wait.
  virtual void processEvents(int32_t maxWaitMs) = 0;
  // Starts a repeating timer whose ticks are delivered as events.
  virtual void startTimer(int32_t intervalMs, std::function<void()> tick) = 0;
};

// ---------------------------------------------------------------------------
// Message boxes.

enum class MsgIcon { None, Error, Information, Question };
enum class MsgButtons { Ok, YesNo };  // YesNo has No as its default button
enum class MsgResult { Ok, Yes, No };

class MessageBoxHost {
 public:
  virtual ~MessageBoxHost() = default;
  // Modal: events (timer ticks, serial data) keep being processed while open.
  // `detail`, when not empty, is shown beside `text` as a second, lesser
  // text (what went wrong underneath); `text` itself is shown as it is.
  virtual MsgResult show(const std::string& text, const std::string& title, MsgIcon icon,
                         MsgButtons buttons, const std::string& detail = {}) = 0;
};

// ---------------------------------------------------------------------------
// Open-file dialog.

struct FileDialogRequest {
  std::string initialDir;  // may name a file: open in that file's folder
  std::string filter;      // "desc|pattern|desc|pattern"
  int32_t flags = 0;       // 0x180C: file and path must exist, keep the current directory, hide read-only
  std::string fileName;    // the name kept from the last opening
};

class FileDialogHost {
 public:
  virtual ~FileDialogHost() = default;
  // Full path of the chosen file, or nothing when the user cancelled.
  virtual std::optional<std::string> showOpen(const FileDialogRequest& request) = 0;
};

// ---------------------------------------------------------------------------
// Directory search (FindFirstFile on Windows; opendir here).

struct DirEntry {
  std::string name;       // as the directory records it
  std::string shortName;  // the 8.3 alias, empty when the entry has none
  bool isDirectory = false;
  bool isHidden = false;  // on Linux: the name begins with '.'
  bool isSystem = false;
};

// What reading a file gave.
struct FileRead {
  enum class Result {
    Read,        // `bytes` holds the file (or its last bytes, for a tail)
    Missing,     // nothing at the path, or a folder on the way is missing
    TooLarge,    // the file holds more than was asked for; `size` tells how much
    Unreadable,  // something else: a folder, a FIFO, a device, a link, a read error
  };
  Result result = Result::Unreadable;
  std::string bytes;
  uint64_t size = 0;    // the file's whole size (Read, TooLarge)
  std::string problem;  // why it was not read, in the platform's words
};

// One file as the file system knows it: the volume and the file's number
// on it, the same for every name that reaches the file (hard links, links,
// another spelling on a volume that ignores letter case).
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t file = 0;
  bool operator==(const FileIdentity& o) const { return volume == o.volume && file == o.file; }
};

// A working file opened for writing; closed when it goes.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  // Appends `data`; false when it could not.
  virtual bool write(const std::string& data) = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Files the user chose (the list, its images): the regular file at
  // `path`, links followed, when it holds at most `maxBytes`. Never waits:
  // a FIFO or a device is not opened.
  virtual FileRead readFile(const std::string& path, uint64_t maxBytes) = 0;

  // Working files: `name` inside `folder`, the folder in use ('/' between
  // the elements of `name`). Below `folder` no link is followed, only a
  // regular file is read or written, nothing is opened that could wait,
  // and a file is never written through: a new one takes its place.
  //
  // At most `maxBytes` of the file, or its last `maxBytes` when `tail`.
  virtual FileRead readWorkingFile(const std::string& folder, const std::string& name,
                                   uint64_t maxBytes, bool tail) = 0;
  // As readWorkingFile (from its start), the bytes handed to `take` in
  // order, a piece at a time, instead of held whole: reading a long log
  // then costs the memory of a piece. `bytes` of the result stays empty.
  virtual FileRead scanWorkingFile(const std::string& folder, const std::string& name,
                                   uint64_t maxBytes,
                                   const std::function<void(std::string_view)>& take) {
    FileRead r = readWorkingFile(folder, name, maxBytes, false);
    if (r.result == FileRead::Result::Read) take(r.bytes);
    r.bytes.clear();
    return r;
  }
  // A new file holding `bytes`. Empty when done, else why not.
  virtual std::string writeWorkingFile(const std::string& folder, const std::string& name,
                                       const std::string& bytes) = 0;
  // A new file to write to as things happen; null (`problem` set) when
  // it cannot be made.
  virtual std::unique_ptr<OutputFile> createWorkingFile(const std::string& folder,
                                                        const std::string& name,
                                                        std::string& problem) = 0;
  // Appends `line` to the file at `name`, made when missing, in one write
  // opened for appending only: what the file held stays as it was. Empty
  // when all of it was written, else why not.
  virtual std::string appendWorkingFile(const std::string& folder, const std::string& name,
                                        const std::string& line) = 0;
  // Empty when nothing is at the name afterwards; else why it still is.
  virtual std::string removeWorkingFile(const std::string& folder, const std::string& name) = 0;
  // A fresh folder for one run's working files: `prefix` followed by six
  // characters no other run has; its name, or nothing (`problem` set).
  virtual std::optional<std::string> makeRunFolder(const std::string& folder,
                                                   const std::string& prefix,
                                                   std::string& problem) = 0;
  // The folders in `folder` that makeRunFolder could have made with `prefix`.
  virtual std::vector<std::string> runFolders(const std::string& folder,
                                              const std::string& prefix) = 0;
  // Removes a run folder with everything in it; empty when it is gone.
  virtual std::string removeRunFolder(const std::string& folder, const std::string& name) = 0;

  // settings.ini through the platform's profile functions (profile.h).
  virtual std::string profileString(const std::string& section, const std::string& key,
                                    const std::string& def, const std::string& file) = 0;
  virtual bool writeProfileString(const std::string& section, const std::string& key,
                                  const std::string& value, const std::string& file) = 0;

  // The entries matching `pattern` in directory order. The pattern's last
  // element may hold * and ?. Empty when none match or the search fails.
  virtual std::vector<DirEntry> find(const std::string& pattern) = 0;
  // Removes the file at `path`. Empty when no file is there afterwards (it
  // was removed, or there was none); otherwise the reason it is still there.
  virtual std::string removeFile(const std::string& path) = 0;
  // Empty when a new file can be created (and removed again) in `folder`;
  // otherwise the reason it cannot.
  virtual std::string writeProblem(const std::string& folder) = 0;
  // Bytes an ordinary user may still write in `folder`'s file system;
  // nothing when that cannot be told.
  virtual std::optional<uint64_t> freeBytes(const std::string& folder) = 0;
  // Empty when `path` is a regular file this program can open for reading
  // (checked without waiting on a FIFO or a device); otherwise the reason.
  virtual std::string readProblem(const std::string& path) = 0;
  // Empty when `path` is a regular file this program may run; otherwise
  // the reason it cannot.
  virtual std::string runProblem(const std::string& path) = 0;
  // The identity of what `path` names, links followed; nothing when
  // nothing is there (or it cannot be told, the default: paths are then
  // compared by their names alone).
  virtual std::optional<FileIdentity> identity(const std::string& path) {
    (void)path;
    return std::nullopt;
  }
  // An image name as the list file gives it (8-bit text in the system code
  // page) in the form this host's paths take. Unchanged where the two are
  // one (on Linux a name is its bytes).
  virtual std::string pathFromListText(const std::string& text) { return text; }
};

// ---------------------------------------------------------------------------
// Starting the ISP tool and asking whether it has ended.

enum class StartResult { Started, FileNotFound, NoResources, Other };

class ProcessHost {
 public:
  virtual ~ProcessHost() = default;
  // Starts `program` (an absolute path; never searched on PATH, never through
  // a shell) with `args`, one element each, in `workDir`.
  virtual StartResult start(const std::string& program, const std::vector<std::string>& args,
                            const std::string& workDir) = 0;
  // True once the started process has ended (does not wait).
  virtual bool hasEnded() = 0;
  // The exit status of the last run once it has ended by itself; nothing
  // while it runs, when it was ended by a signal, or when none was started.
  virtual std::optional<int> exitStatus() = 0;
  // Ends a running tool (asks it to stop, then waits for it, forcing it
  // after a grace period); returns once it is gone. No-op when none runs.
  virtual void stop() = 0;
  // What the tool wrote on its standard output since the last call; never
  // waits. Empty where the tool's output cannot be read.
  virtual std::string takeOutput() { return {}; }
};

// ---------------------------------------------------------------------------
// The rest of what the program asks of its platform.

class ShellHost {
 public:
  virtual ~ShellHost() = default;
  // Folder of the running program, without a trailing separator: what
  // ships (the ISP tool, the flash driver) lies there.
  virtual std::string programFolder() = 0;
  // The folder in use: where settings.ini, log.txt and the ports/ links are
  // kept and the ISP tool runs. The program folder when the user can write
  // it; a folder of the user's own when not (an installed program).
  virtual std::string dataFolder() { return programFolder(); }
  // Registers the serial-port component (a Windows registration tool); a
  // no-op where there is none to register.
  virtual void registerComponent(const std::string& programFolderShort) = 0;
  virtual void beep() = 0;
  // Now, in milliseconds since 1970-01-01 00:00 UTC (the wall clock, for
  // the upgrade history; never used to time a wait).
  virtual int64_t utcMilliseconds() = 0;
  // The front end the user runs, as the upgrade history names it:
  // "window", "console", "win32 window".
  virtual std::string frontEndName() = 0;
  // Ends the program at once.
  virtual void endProgram() = 0;
};

struct Host {
  SerialControl& comm;
  EventLoop& loop;
  MessageBoxHost& messages;
  FileDialogHost& fileDialog;
  FileSystem& fs;
  ProcessHost& process;
  ShellHost& shell;
};

}  // namespace upg
