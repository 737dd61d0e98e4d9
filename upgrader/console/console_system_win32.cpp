#include "upgrader/console/console_system.h"

#include <windows.h>
#include <io.h>


#include "serial/port_list.h"
#include "serial/port_list_windows.h"
#include "upgrader/console/console_run.h"
#include "upgrader/console/console_stop_win32.h"
#include "upgrader/win32/data_folder.h"
#include "upgrader/win32/execution_state.h"
#include "upgrader/win32/folder_lock.h"
#include "upgrader/win32/process_host.h"
#include "upgrader/win32/program_folder.h"
#include "upgrader/win32/win32_event_loop.h"
#include "upgrader/win32/win32_file_system.h"
#include "upgrader/win32/win32_serial_control.h"

namespace upg::console {
namespace {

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

std::vector<serial::ListedPort> SystemPorts(const std::string&, const std::optional<std::string>&) {
  return serial::ListWindowsPorts(*serial::SystemPortSource());
}

std::unique_ptr<FileSystem> SystemFileSystem() { return std::make_unique<win32::Win32FileSystem>(); }

int RunOnSystemHosts(const ConsoleArgs& args, const ConsoleIo& io) {
  RealHosts real;
  ConsoleHosts hosts = real.hosts();
  return RunOnHosts(args, hosts, io);
}

}  // namespace upg::console
