#include "upgrader/console/console_system.h"

#include <windows.h>
#include <io.h>

#include <atomic>
#include <csignal>
#include <functional>

#include "serial/port_list.h"
#include "serial/port_list_windows.h"
#include "upgrader/console/console_run.h"
#include "upgrader/win32/data_folder.h"
#include "upgrader/win32/execution_state.h"
#include "upgrader/win32/folder_lock.h"
#include "upgrader/win32/win32_hosts.h"

namespace upg::console {
namespace {

// The stop request of the console's control handler, which the system
// calls on a thread of its own: the signal it stands for, 0 while none.
std::atomic<int> gStopRequest{0};
// Set once the run has ended: a closing console waits for it.
HANDLE gRunEnded = nullptr;
// How long a closing console window waits for the tool to be stopped; the
// system ends the process a little after 5 s anyway.
constexpr DWORD kCloseWaitMs = 4000;

BOOL WINAPI OnConsoleControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
      gStopRequest = SIGINT;
      return TRUE;
    case CTRL_BREAK_EVENT:
      gStopRequest = SIGBREAK;
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // The process ends when this returns: the run is given the time to
      // stop the tool and say so first.
      gStopRequest = SIGTERM;
      if (gRunEnded) WaitForSingleObject(gRunEnded, kCloseWaitMs);
      return TRUE;
    default:
      return FALSE;
  }
}

// Ctrl+C, Ctrl+Break and the console window closed (or the session
// ending) as stop requests, handed to `onStop` on the thread of the run by
// a timer of its event loop, where every other handler runs.
class ConsoleStop {
 public:
  explicit ConsoleStop(win32::TimerWindow& timers) : timers_(timers) {
    gStopRequest = 0;
    gRunEnded = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    timer_ = timers_.add(kPollMs, [this] { deliver(); });
  }
  ~ConsoleStop() {
    timers_.remove(timer_);
    if (gRunEnded) SetEvent(gRunEnded);
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  }
  ConsoleStop(const ConsoleStop&) = delete;
  ConsoleStop& operator=(const ConsoleStop&) = delete;

  std::function<void(int)> onStop;

 private:
  static constexpr UINT kPollMs = 50;

  void deliver() {
    const int signal = gStopRequest.exchange(0);
    if (signal != 0 && onStop) onStop(signal);
  }

  win32::TimerWindow& timers_;
  UINT_PTR timer_ = 0;
};

// The Win32 hosts the window program runs on, here without a window: the
// serial control on \\.\COM<n>, the message pump, CreateProcess with a job
// object, the system's files, the thread's execution state to keep the PC
// awake, and the console's control events as stop requests.
struct RealHosts {
  RealHosts() : comm(timers), loop(timers), stop(timers) {}

  ConsoleHosts hosts() {
    return ConsoleHosts{comm, loop, process, fs,
                        [this](const ConsoleEvents* e) { stop.onStop = e ? e->stopRequested : nullptr; },
                        &awake};
  }

  win32::TimerWindow timers;
  win32::Win32SerialControl comm;
  win32::Win32EventLoop loop;
  win32::Win32FileSystem fs;
  win32::Win32ProcessHost process;
  win32::ExecutionStateInhibitor awake;
  ConsoleStop stop;  // last: it goes before what it reaches
};

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// Characters of a line typed on the console and not yet taken.
std::string gTyped;

// Whether a key that gives a character waits in the console's input;
// the other input events (mouse, focus, sizes) are taken away.
bool KeyWaits(HANDLE h) {
  for (;;) {
    INPUT_RECORD r{};
    DWORD n = 0;
    if (!PeekConsoleInputA(h, &r, 1, &n) || n == 0) return false;
    if (r.EventType == KEY_EVENT && r.Event.KeyEvent.bKeyDown && r.Event.KeyEvent.uChar.AsciiChar)
      return true;
    ReadConsoleInputA(h, &r, 1, &n);
  }
}

}  // namespace

std::string RunningProgramFolder() { return win32::ModuleFolder(); }

FolderInUse ChooseSystemFolder(const std::string& programFolder) {
  return win32::ChooseDataFolder(programFolder, win32::LocalAppData());
}

std::string ToolProgramFolder(const std::string& programFolder, const std::string& folderInUse) {
  return folderInUse == programFolder ? programFolder : win32::ShortPathOf(programFolder);
}

bool IsTerminal(int fd) {
  DWORD mode = 0;
  return GetConsoleMode(HandleOf(fd), &mode) != 0;
}

// A pipe is asked how much waits in it; a file is read; on the console a
// line is read once its first key has come (the console edits the line
// and gives it whole at Enter).
InputChar ReadInputChar(int fd, char& c) {
  const HANDLE h = HandleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return InputChar::End;
  if (gTyped.empty()) {
    DWORD mode = 0;
    const bool console = GetConsoleMode(h, &mode) != 0;
    if (console && !KeyWaits(h)) return InputChar::None;
    if (!console && GetFileType(h) == FILE_TYPE_PIPE) {
      DWORD waiting = 0;
      if (!PeekNamedPipe(h, nullptr, 0, nullptr, &waiting, nullptr)) return InputChar::End;
      if (waiting == 0) return InputChar::None;
    }
    char buf[256];
    DWORD n = 0;
    if (!ReadFile(h, buf, console ? sizeof buf : 1, &n, nullptr) || n == 0) return InputChar::End;
    gTyped.assign(buf, n);
  }
  c = gTyped.front();
  gTyped.erase(0, 1);
  return InputChar::Got;
}

std::vector<std::string> SystemPortLines(const std::string&, const std::string&) {
  return serial::PortListLines(serial::ListWindowsPorts(*serial::SystemPortSource()));
}

std::unique_ptr<FileSystem> SystemFileSystem() { return std::make_unique<win32::Win32FileSystem>(); }

int RunOnSystemHosts(const ConsoleArgs& args, const ConsoleIo& io) {
  RealHosts real;
  ConsoleHosts hosts = real.hosts();
  return RunOnHosts(args, hosts, io);
}

}  // namespace upg::console
