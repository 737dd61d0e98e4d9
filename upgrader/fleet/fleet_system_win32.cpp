#include "upgrader/fleet/fleet_system.h"

#include <windows.h>

#include <io.h>

#include <atomic>

#include "upgrader/console/console_stop_win32.h"
#include "upgrader/console/console_system.h"
#include "upgrader/win32/execution_state.h"
#include "upgrader/win32/safe_file.h"
#include "upgrader/win32/child_start.h"
#include "upgrader/win32/program_folder.h"
#include "upgrader/win32/win32_event_loop.h"
#include "wintext/utf16.h"

namespace upg::fleet {
namespace {

using wintext::PathW;

// The run's pipe holds this much before its writes wait for the fleet.
constexpr DWORD kPipeBytes = 64 * 1024;
// How often the fleet looks into the runs' pipes while it waits (a pipe
// gives no event to wait for).
constexpr int kPipeLookMs = 20;

std::string SystemText(DWORD error) {
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                 nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = text ? wintext::ToUtf8(text) : "error " + std::to_string(error);
  if (text) LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.')) out.pop_back();
  return out;
}

// A run in a process group of its own, so that Ctrl+Break can be sent to
// it alone, sharing the fleet's console (a stop request reaches it there),
// and in a job object of its own that ends it and the tool it started when
// the fleet ends, however it ends.
class Win32ChildRun : public ChildRun {
 public:
  Win32ChildRun(HANDLE job, HANDLE process, DWORD pid, HANDLE out)
      : job_(job), process_(process), pid_(pid), out_(out) {}
  ~Win32ChildRun() override {
    if (out_) CloseHandle(out_);
    if (process_) CloseHandle(process_);
    CloseHandle(job_);  // ends whatever still runs in it
  }

  bool outputWaits() const {
    DWORD available = 0;
    return out_ && (!PeekNamedPipe(out_, nullptr, 0, nullptr, &available, nullptr) || available > 0);
  }

  std::string takeOutput() override {
    std::string out;
    out.swap(pending_);
    if (out_ && !win32::DrainPipe(out_, out)) {
      CloseHandle(out_);  // broken: the run and every writer have gone
      out_ = nullptr;
    }
    return out;
  }

  std::optional<RunEnd> ended() override {
    if (!process_) return end_;
    if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    CloseHandle(process_);
    process_ = nullptr;
    // Whatever it left running (a tool it could not stop) goes with it.
    TerminateJobObject(job_, 1);
    pending_ += takeOutput();  // what it wrote last
    end_.exited = !killed_;
    end_.status = killed_ ? -1 : static_cast<int>(code & 0xFF);
    end_.signal = 0;
    return end_;
  }

  // Ctrl+Break to its process group; where the fleet has no console to
  // send it through, the run is ended with its job at once rather than
  // left burning until the grace time is over.
  void askStop() override {
    if (process_ && !GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, pid_)) kill();
  }

  void kill() override {
    if (!process_) return;
    killed_ = true;
    TerminateJobObject(job_, 1);
  }

 private:
  HANDLE job_;
  HANDLE process_;
  DWORD pid_;
  HANDLE out_;
  bool killed_ = false;
  RunEnd end_;
  std::string pending_;
};

// The folder `path` made when missing; empty when it is a real folder
// (no reparse point) afterwards.
std::string RealFolder(const std::string& path) {
  const std::wstring w = PathW(path);
  if (!CreateDirectoryW(w.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    return SystemText(GetLastError());
  const DWORD a = GetFileAttributesW(w.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return SystemText(GetLastError());
  if (!(a & FILE_ATTRIBUTE_DIRECTORY) || (a & FILE_ATTRIBUTE_REPARSE_POINT)) return "not a real folder";
  return {};
}

// The folder of `path` ("." for a bare name) and the name in it.
void SplitPath(const std::string& path, std::string& folder, std::string& name) {
  const size_t slash = path.find_last_of("\\/");
  folder = slash == std::string::npos ? "." : path.substr(0, slash + (slash == 2 && path[1] == ':'));
  name = slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

const char* const kPortFolderPrefix = "port-COM";

std::string RunningProgram() { return win32::ModulePath(); }

std::unique_ptr<ChildRun> StartChild(const std::vector<std::string>& argv, const std::string& folder,
                                     std::string& problem) {
  HANDLE job = win32::KillOnCloseJob();
  if (!job) {
    problem = "no job object for it: " + SystemText(GetLastError());
    return nullptr;
  }
  // A run in a process group of its own, so that Ctrl+Break reaches it
  // alone. A fleet without a console (started by a service or a scheduler)
  // gives its runs none either, rather than a window each.
  const DWORD noWindow = GetConsoleWindow() ? 0 : CREATE_NO_WINDOW;
  const std::vector<std::string> args(argv.begin() + 1, argv.end());
  const win32::ChildStart child =
      win32::StartInJob(job, argv[0], args, folder, CREATE_NEW_PROCESS_GROUP | noWindow, kPipeBytes);
  if (!child.started) {
    using Step = win32::ChildStart::Step;
    problem = child.failed == Step::Pipe    ? "no pipe for its output: "
              : child.failed == Step::Start ? "it cannot be started: "
                                            : "it cannot be tied to the fleet: ";
    problem += SystemText(child.error);
    CloseHandle(job);
    return nullptr;
  }
  return std::make_unique<Win32ChildRun>(job, child.process, child.processId, child.output);
}

// The console's control events, handed over by a timer of the loop pumped
// here.
struct FleetWait::State {
  State() : loop(timers), stop(timers) {
    stop.onStop = [this](int) { asked = true; };
  }
  win32::TimerWindow timers;
  win32::Win32EventLoop loop;
  console::ConsoleStop stop;
  bool asked = false;
};

FleetWait::FleetWait() : state_(std::make_unique<State>()) {}
FleetWait::~FleetWait() = default;

bool FleetWait::wait(const std::vector<ChildRun*>& runs, int ms) {
  const DWORD start = GetTickCount();
  for (;;) {
    state_->loop.processEvents(0);
    if (state_->asked) break;
    bool output = false;
    for (ChildRun* r : runs) output = output || static_cast<Win32ChildRun*>(r)->outputWaits();
    if (output || static_cast<int>(GetTickCount() - start) >= ms) break;
    state_->loop.processEvents(kPipeLookMs);
  }
  const bool asked = state_->asked;
  state_->asked = false;
  return asked;
}

std::string MakeChildFolder(const std::string& inUse, const std::string& name,
                            const std::string& folder, const std::string&) {
  const std::string parent = inUse + "\\fleet";
  if (std::string problem = RealFolder(parent); !problem.empty())
    return parent + " cannot be made: " + problem;
  if (std::string problem = win32::RemoveWorkingFolder(inUse, name); !problem.empty())
    return folder + " cannot be emptied: " + problem;
  if (std::string problem = RealFolder(folder); !problem.empty()) return folder + " cannot be made: " + problem;
  return {};
}

std::string ReportPathProblem(const std::string& path) {
  const std::wstring w = PathW(path);
  const DWORD a = GetFileAttributesW(w.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) {
    const DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? std::string()
                                                                    : "cannot be looked at: " + SystemText(e);
  }
  if (a & FILE_ATTRIBUTE_REPARSE_POINT) return {};  // replaced, never written through
  if (a & FILE_ATTRIBUTE_DIRECTORY) return "it is a folder";
  // A name the system gives a device (NUL, CON, COM1) is no disk file.
  HANDLE h = CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  const DWORD type = GetFileType(h);
  CloseHandle(h);
  return type == FILE_TYPE_DISK ? std::string() : "it is a device";
}

std::string WriteReport(const std::string& path, const std::string& json) {
  if (std::string problem = ReportPathProblem(path); !problem.empty()) return problem;
  std::string folder, name;
  SplitPath(path, folder, name);
  static std::atomic<unsigned> serial{0};
  HANDLE h = INVALID_HANDLE_VALUE;
  std::string temp;
  // A new name each try, created exclusively: never an existing file.
  for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
    temp = folder + "\\." + name + "." + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(serial++) + "-" + std::to_string(GetTickCount());
    h = CreateFileW(PathW(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                    nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (h == INVALID_HANDLE_VALUE) return "no new file can be made beside it: " + SystemText(GetLastError());
  std::string problem;
  if (!win32::WriteAll(h, json)) problem = "cannot be written: " + SystemText(GetLastError());
  else if (!FlushFileBuffers(h)) problem = "cannot be flushed to the disk: " + SystemText(GetLastError());
  CloseHandle(h);
  if (problem.empty() && !MoveFileExW(PathW(temp).c_str(), PathW(path).c_str(),
                                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    problem = "cannot be replaced: " + SystemText(GetLastError());
  if (!problem.empty()) DeleteFileW(PathW(temp).c_str());
  return problem;
}

struct SystemStayAwake::State {
  win32::ExecutionStateInhibitor inhibitor;
};

SystemStayAwake::SystemStayAwake() : state_(std::make_unique<State>()) {}
SystemStayAwake::~SystemStayAwake() = default;
SleepInhibitor& SystemStayAwake::inhibitor() { return state_->inhibitor; }

// A console redraws the table in place only where it takes the cursor
// moves the table is drawn with.
bool IsTerminal(std::FILE* out) {
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out)));
  DWORD mode = 0;
  return GetConsoleMode(h, &mode) && SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

int TerminalColumns(std::FILE* out) {
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(out)));
  CONSOLE_SCREEN_BUFFER_INFO info {};
  if (!GetConsoleScreenBufferInfo(h, &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}

void IgnoreBrokenPipes() {}

}  // namespace upg::fleet
