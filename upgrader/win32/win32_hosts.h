// The upgrader's hosts on Win32: directory search, process start, event
// pump, serial-port control, message boxes and the open-file dialog.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <optional>
#include <map>
#include <string>
#include <vector>

#include "serial/win32/win32_serial.h"
#include "upgrader/common/host.h"

namespace upg::win32 {

// Paths are UTF-8 and reach the system through its wide (W) functions
// (wintext/utf16.h). FindFirstFileW / FindNextFileW; the short name is
// cAlternateFileName.
class Win32FileSystem : public FileSystem {
 public:
  std::vector<DirEntry> find(const std::string& pattern) override;
  std::string removeFile(const std::string& path) override;
  std::string writeProblem(const std::string& folder) override;

  // Files through safe_file.h.
  FileRead readFile(const std::string& path, uint64_t maxBytes) override;
  FileRead readWorkingFile(const std::string& folder, const std::string& name, uint64_t maxBytes,
                           bool tail) override;
  std::string writeWorkingFile(const std::string& folder, const std::string& name,
                               const std::string& bytes) override;
  std::unique_ptr<OutputFile> createWorkingFile(const std::string& folder, const std::string& name,
                                                std::string& problem) override;
  std::string appendWorkingFile(const std::string& folder, const std::string& name,
                                const std::string& line) override;
  std::string removeWorkingFile(const std::string& folder, const std::string& name) override;
  std::optional<std::string> makeRunFolder(const std::string& folder, const std::string& prefix,
                                           std::string& problem) override;
  std::vector<std::string> runFolders(const std::string& folder, const std::string& prefix) override;
  std::string removeRunFolder(const std::string& folder, const std::string& name) override;
  std::string profileString(const std::string& section, const std::string& key,
                            const std::string& def, const std::string& file) override;
  bool writeProfileString(const std::string& section, const std::string& key,
                          const std::string& value, const std::string& file) override;
  // GetDiskFreeSpaceExW: the bytes free to this user.
  std::optional<uint64_t> freeBytes(const std::string& folder) override;
  // Opened for reading (CreateFileW) and found to be a disk file.
  std::string readProblem(const std::string& path) override;
  // A file, not a folder; a name without an extension is run as its .exe.
  std::string runProblem(const std::string& path) override;
  // A list file's names are in the system code page.
  std::string pathFromListText(const std::string& text) override;
};

// The ISP tool through CreateProcessW: no console window of its own (a
// Ctrl-C or the close box there would stop the burn unseen), its output on
// an anonymous pipe that only it inherits, and a job object that ends it
// when the upgrader ends, however it ends. Asked with
// WaitForSingleObject(h, 0).
class Win32ProcessHost : public ProcessHost {
 public:
  Win32ProcessHost() = default;
  ~Win32ProcessHost() override;
  Win32ProcessHost(const Win32ProcessHost&) = delete;
  Win32ProcessHost& operator=(const Win32ProcessHost&) = delete;

  // Starts `program` (a full path, never searched for) with `args` quoted
  // into one command line that splits back into exactly these arguments,
  // in `workDir`, suspended until it is in the job.
  StartResult start(const std::string& program, const std::vector<std::string>& args,
                    const std::string& workDir) override;
  // Also moves pending output into the host's buffer, so the tool never
  // blocks on a full pipe while nobody reads it.
  bool hasEnded() override;
  std::optional<int> exitStatus() override { return exitStatus_; }
  // Ends the tool at once (TerminateProcess) and waits for it.
  void stop() override;
  // Everything the tool wrote that has not been taken yet. Never blocks.
  std::string takeOutput() override;
  // The running tool's process id, 0 when none runs.
  DWORD processId() const { return processId_; }
  std::function<HWND()> owner;  // the main window, or null (unused: the tool has no window)

  // Output kept when nobody takes it is capped; the oldest part is dropped.
  static constexpr size_t kMaxBufferedOutput = 1 << 20;

 private:
  void pullOutput();
  void closeOutput();
  bool ensureJob();

  HANDLE process_ = nullptr;
  HANDLE job_ = nullptr;
  HANDLE outRead_ = nullptr;
  DWORD processId_ = 0;
  std::optional<int> exitStatus_;
  std::string buffered_;
};

// One argument as the C runtime's command-line parser reads it back: as it
// is when it holds no blank, tab or quote and is not empty, else in quotes
// with its quotes and the backslashes before them escaped.
std::string QuoteArgument(const std::string& arg);
// The command line of `program` with `args`, each quoted as above.
std::string CommandLine(const std::string& program, const std::vector<std::string>& args);
// An inheritable handle on the NUL device: a started program's standard input.
HANDLE NulInput();
// The start-up attributes that let a started program inherit `handles` and
// no other inheritable handle of ours (a serial port above all). Null when
// they cannot be made.
LPPROC_THREAD_ATTRIBUTE_LIST InheritOnly(HANDLE* handles, size_t count, std::vector<char>& storage);
// The start-up of a program whose standard input is `input` and whose
// output and errors go to `output`, inheriting what `attributes` allow.
STARTUPINFOEXW PipedStartup(HANDLE input, HANDLE output, LPPROC_THREAD_ATTRIBUTE_LIST attributes);
// A job object that ends everything in it when its last handle closes;
// null when it cannot be made.
HANDLE KillOnCloseJob();
// Appends what waits in `pipe` to `into` without blocking; false when the
// pipe is broken (every writer has gone).
bool DrainPipe(HANDLE pipe, std::string& into);

// A message-only window whose WM_TIMER messages run registered callbacks.
class TimerWindow {
 public:
  TimerWindow();
  ~TimerWindow();
  // A repeating timer; returns its id.
  UINT_PTR add(UINT intervalMs, std::function<void()> tick);
  void remove(UINT_PTR id);
  HWND hwnd() const { return hwnd_; }
  // Runs for each WM_DEVICECHANGE the window gets (wParam, lParam).
  std::function<void(WPARAM, LPARAM)> onDeviceChange;

 private:
  static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l);
  HWND hwnd_ = nullptr;
  UINT_PTR next_ = 1;
  std::map<UINT_PTR, std::function<void()>> ticks_;
};

// GetTickCount, and a pump on MsgWaitForMultipleObjects: it sleeps until a
// message arrives or the wait is over.
class Win32EventLoop : public EventLoop {
 public:
  explicit Win32EventLoop(TimerWindow& timers) : timers_(timers) {}
  uint32_t tickCount() override { return GetTickCount(); }
  void processEvents(int32_t maxWaitMs) override;
  void startTimer(int32_t intervalMs, std::function<void()> tick) override;
  // Runs before and after each pass (the front end syncs its windows).
  std::function<void()> onPass;
  // Runs a timer tick (the front end traps its errors); null: runs it plainly.
  std::function<void(const std::function<void()>&)> dispatch;
  // Hands a message to a dialog's keyboard handling before dispatching it.
  std::function<bool(MSG&)> preTranslate;

 private:
  TimerWindow& timers_;
};

// The serial-port control on \\.\COM<n> (serial/win32/win32_serial.h):
// 38400 8N1, no flow control.
// Receive events come from a 10 ms timer that asks ClearCommError how many
// bytes wait, so they arrive on the window thread like every other event.
// A device that has gone (reads and line-state queries failing, a write
// failing or not done in its time) closes the port, as a hang-up does on
// Linux: the next command finds it closed and opens it anew, which fails
// while the adapter is out. So does the system's word that the open port's
// device was removed (WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE for its
// handle, registered with RegisterDeviceNotification on the timer window).
// A hang-up is told through onHangUp. The line errors ClearCommError
// reports on the way are counted (serial::win32::ErrorCounters).
class Win32SerialControl : public SerialControl {
 public:
  explicit Win32SerialControl(TimerWindow& timers);
  ~Win32SerialControl() override;

  void setCommPort(int16_t n) override { port_ = n; }
  int16_t commPort() const override { return port_; }
  std::string devicePath() const override { return "\\\\.\\COM" + std::to_string(port_); }
  bool portOpen() const override { return handle_ != INVALID_HANDLE_VALUE; }
  void setPortOpen(bool open) override;
  void output(const std::string& text) override;
  void outputBytes(const std::vector<uint8_t>& bytes) override;
  std::string input() override;
  void discardInput() override;
  void setInputMode(int mode) override { mode_ = mode; }
  int inputMode() const override { return mode_; }
  bool dtrEnable() const override { return dtr_; }
  void setDtrEnable(bool on) override;
  int commEvent() const override { return event_; }
  // The device the last failed opening tried, and why it failed.
  std::string openFailure() const override { return openFailure_; }
  std::optional<LineErrors> lineErrors() const override;
  void resetLineErrors() override;
  // ClearCommError's cbOutQue (no model here: the writes are bounded by
  // their time-out); nothing when the line state cannot be read.
  TransmitBacklog transmitBacklog() override;
  // The system's WM_DEVICECHANGE: a removal of the open port's device
  // closes the port as a hang-up.
  void deviceChanged(WPARAM event, LPARAM data);
  // The open port's handle; INVALID_HANDLE_VALUE while closed.
  HANDLE handle() const { return handle_; }

  // The projector's command line rate.
  static constexpr DWORD kBaud = 38400;

 private:
  void requireOpen() const;
  void write(const char* data, size_t len);
  DWORD waiting();
  void poll();
  void hangUp();
  void judged(serial::win32::ReadVerdict verdict);

  TimerWindow& timers_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  UINT_PTR timer_ = 0;
  int16_t port_ = 3;
  std::string openFailure_;
  int mode_ = 0;
  bool dtr_ = false;
  int event_ = 0;
  bool inEvent_ = false;
  serial::win32::HangUpWatch watch_;
  HDEVNOTIFY removal_ = nullptr;  // the open handle's device notification
  // Line errors of the closed openings since the reset, and the open one's.
  LineErrorTally tally_;
  serial::win32::ErrorCounters counters_;
};

// The serial control's time-outs at `baud`: reads return at once with what
// is waiting; a write may take twice its bytes' time on the line (10 bits
// each, rounded up to whole milliseconds) plus kWriteSlackMs, which covers
// a full output queue ahead of it and the adapter's USB latency. A stalled
// driver so holds the window thread for about a second, never for ever.
COMMTIMEOUTS ControlTimeouts(DWORD baud);
constexpr DWORD kWriteSlackMs = 1000;

// A task dialog for a message with a detail: the text as the main
// instruction, the detail as the content, the message box's buttons,
// default button and icon. The strings the configuration points into.
// The owner window is left to the caller.
struct TaskDialogSetup {
  TaskDialogSetup(const std::string& text, const std::string& title, MsgIcon icon,
                  MsgButtons buttons, const std::string& detail);
  TaskDialogSetup(const TaskDialogSetup&) = delete;
  TaskDialogSetup& operator=(const TaskDialogSetup&) = delete;

  std::wstring title, instruction, content;
  TASKDIALOGCONFIG config{};
};

class Win32MessageBoxHost : public MessageBoxHost {
 public:
  // A message with a detail shows as a task dialog (TaskDialogSetup); where
  // the system has none, and for a message without a detail, as a message
  // box with the detail as its second paragraph, below the text.
  MsgResult show(const std::string& text, const std::string& title, MsgIcon icon,
                 MsgButtons buttons, const std::string& detail = {}) override;
  std::function<HWND()> owner;
  std::function<void()> before;  // the windows are synced before the box shows
};

class Win32FileDialogHost : public FileDialogHost {
 public:
  std::optional<std::string> showOpen(const FileDialogRequest& request) override;
  std::function<HWND()> owner;
  std::function<void()> before;
};

// The MessageBoxA style for an icon and a button set.
UINT MessageBoxStyle(MsgIcon icon, MsgButtons buttons);
// The MessageBoxA text: `text`, and `detail` as a paragraph of its own.
std::string MessageBoxBody(const std::string& text, const std::string& detail);

// The folder of the running program, without a trailing backslash.
std::string ModuleFolder();

}  // namespace upg::win32
