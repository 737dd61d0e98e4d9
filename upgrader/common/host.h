// What the upgrader takes from its surroundings. The logic in link/,
// package/, upgrade/ and shell/ uses only these interfaces; the Qt front
// end, the console front end and the test simulation host implement them.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace upg {

// ---------------------------------------------------------------------------
// Serial-port control (the main window's MSComm1).

// Error numbers raised by the serial-port control.
constexpr int kCommNoSuchPort = 8002;   // no such port number
constexpr int kCommPortInUse = 8005;    // held by another program
constexpr int kCommPortClosed = 8018;   // operation valid only while open
constexpr int kCommLineState = 8021;    // line state cannot be read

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

  // The event being delivered to the OnComm handler.
  virtual int commEvent() const = 0;
  // The OnComm handler; the host calls it on the main thread while events
  // are processed, with commEvent() telling why.
  std::function<void()> onComm;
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
  virtual MsgResult show(const std::string& text, const std::string& title, MsgIcon icon,
                         MsgButtons buttons) = 0;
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

class FileSystem {
 public:
  virtual ~FileSystem() = default;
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
  // Empty when start() can hand `args` to the program exactly as they are;
  // otherwise the first argument it could not pass. An argument vector
  // reaches the program whole, so only a start that joins the arguments
  // into one command line has any to refuse.
  virtual std::string unpassableArgument(const std::vector<std::string>& args) {
    (void)args;
    return {};
  }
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
