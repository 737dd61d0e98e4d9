#include "upgrader/win32/win32_hosts.h"

#include <commctrl.h>
#include <commdlg.h>
#include <dbt.h>

#include <stdexcept>

#include "serial/win32/win32_serial.h"
#include "upgrader/win32/safe_file.h"
#include "upgrader/win32/system_message.h"
#include "wintext/utf16.h"
// The system header names its own (win.ini) profile functions so.
#undef GetProfileString
#undef WriteProfileString
#include "upgrader/common/profile.h"

namespace upg::win32 {

namespace {

// The file a program named by `path` is: a name without an extension is the
// .exe of that name, as the system's own search takes it (CreateProcess
// adds nothing to a full path).
std::string ProgramImage(const std::string& path) {
  // A dot counts as an extension only when it follows the last slash: "C:\v1.2\tool" has its dot
  // in a folder name and becomes "C:\v1.2\tool.exe", while "C:\v1\tool.com" stays as it is.
  const size_t slash = path.find_last_of("\\/");
  const size_t dot = path.rfind('.');
  const bool extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return extension ? path : path + ".exe";
}

}  // namespace

// ---------------------------------------------------------------------------
// Directory search

std::vector<DirEntry> Win32FileSystem::find(const std::string& pattern) {
  // No match and a failed search both give an empty list. Entries come unfiltered, so a wildcard
  // pattern such as "C:\x\*" also yields "." and "..", which callers must skip themselves.
  std::vector<DirEntry> out;
  // A NUL inside the pattern would end it early for the system call and search for something other
  // than what was asked.
  if (pattern.empty() || pattern.find('\0') != std::string::npos) return out;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(wintext::PathW(pattern).c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    DirEntry e;
    e.name = wintext::ToUtf8(fd.cFileName);
    e.shortName = wintext::ToUtf8(fd.cAlternateFileName);
    e.isDirectory = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    e.isHidden = (fd.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0;
    e.isSystem = (fd.dwFileAttributes & FILE_ATTRIBUTE_SYSTEM) != 0;
    out.push_back(std::move(e));
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return out;
}

// A file or folder that is already absent counts as removed, so calling this twice is no error. An
// empty result means success.
std::string Win32FileSystem::removeFile(const std::string& path) {
  if (DeleteFileW(wintext::PathW(path).c_str())) return {};
  DWORD code = GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {};
  return SystemMessage(code);
}

// Finds out whether the folder can be written by really creating a file there, which takes access
// rights, read-only media and missing folders into account at once. The process id in the name
// keeps two running copies apart, CREATE_NEW leaves an existing file untouched, and the probe
// vanishes when its handle is closed.
std::string Win32FileSystem::writeProblem(const std::string& folder) {
  std::string probe = folder + "\\.write-check-" + std::to_string(GetCurrentProcessId());
  HANDLE h = CreateFileW(wintext::PathW(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return SystemMessage(GetLastError());
  CloseHandle(h);
  return {};
}

namespace {

// Turns what the two read helpers return into one result. Absent bytes are judged first, then the
// size. With maxBytes 100 and a file of 250 bytes, a whole read is TooLarge and carries no bytes,
// while a tail read is Read. The size is reported as 250 in both cases.
FileRead Outcome(std::optional<std::string> bytes, uint64_t size, uint64_t maxBytes, bool tail,
                 const SafeProblem& problem) {
  FileRead r;
  r.size = size;
  if (!bytes) {
    r.result = problem.missing ? FileRead::Result::Missing : FileRead::Result::Unreadable;
    r.problem = problem.text;
  } else if (!tail && size > maxBytes) {
    r.result = FileRead::Result::TooLarge;
  } else {
    r.result = FileRead::Result::Read;
    r.bytes = std::move(*bytes);
  }
  return r;
}

// Owns the handle given to it and closes it on destruction, so the file stays open for as long as
// the caller keeps the object.
class Win32OutputFile : public OutputFile {
 public:
  explicit Win32OutputFile(HANDLE h) : h_(h) {}
  ~Win32OutputFile() override { CloseHandle(h_); }
  bool write(const std::string& data) override { return WriteAll(h_, data); }

 private:
  HANDLE h_;
};

}  // namespace

FileRead Win32FileSystem::readFile(const std::string& path, uint64_t maxBytes) {
  uint64_t size = 0;
  SafeProblem problem;
  std::optional<std::string> bytes = ReadUserFile(path, maxBytes, size, problem);
  return Outcome(std::move(bytes), size, maxBytes, false, problem);
}

FileRead Win32FileSystem::readWorkingFile(const std::string& folder, const std::string& name,
                                          uint64_t maxBytes, bool tail) {
  uint64_t size = 0;
  SafeProblem problem;
  std::optional<std::string> bytes = ReadWorkingFile(folder, name, maxBytes, tail, size, problem);
  return Outcome(std::move(bytes), size, maxBytes, tail, problem);
}

std::string Win32FileSystem::writeWorkingFile(const std::string& folder, const std::string& name,
                                              const std::string& bytes) {
  SafeProblem problem;
  HANDLE h = CreateWorkingFile(folder, name, problem);
  if (h == INVALID_HANDLE_VALUE) return problem.text;
  // The flush is tried only after a complete write. It pushes the bytes out of the system's cache,
  // so success means more than having handed them over.
  bool ok = WriteAll(h, bytes) && FlushFileBuffers(h);
  // Taken before CloseHandle, which may set a last error of its own and hide why the write or
  // flush failed.
  const DWORD code = GetLastError();
  if (!CloseHandle(h)) ok = false;
  return ok ? std::string() : SystemMessage(code);
}

// On success the handle passes to the returned object and `problem` is left untouched. On failure
// the result is null and `problem` holds the reason.
std::unique_ptr<OutputFile> Win32FileSystem::createWorkingFile(const std::string& folder,
                                                               const std::string& name,
                                                               std::string& problem) {
  SafeProblem why;
  HANDLE h = CreateWorkingFile(folder, name, why);
  if (h == INVALID_HANDLE_VALUE) {
    problem = why.text;
    return nullptr;
  }
  return std::make_unique<Win32OutputFile>(h);
}

std::string Win32FileSystem::appendWorkingFile(const std::string& folder, const std::string& name,
                                              const std::string& line) {
  return AppendWorkingFile(folder, name, line);
}

std::string Win32FileSystem::removeWorkingFile(const std::string& folder, const std::string& name) {
  return RemoveWorkingFile(folder, name);
}

std::optional<std::string> Win32FileSystem::makeRunFolder(const std::string& folder,
                                                          const std::string& prefix,
                                                          std::string& problem) {
  return MakeRunFolder(folder, prefix, problem);
}

std::vector<std::string> Win32FileSystem::runFolders(const std::string& folder,
                                                     const std::string& prefix) {
  return RunFoldersIn(folder, prefix);
}

std::string Win32FileSystem::removeRunFolder(const std::string& folder, const std::string& name) {
  return RemoveWorkingFolder(folder, name);
}

std::string Win32FileSystem::profileString(const std::string& section, const std::string& key,
                                           const std::string& def, const std::string& file) {
  return upg::GetProfileString(section, key, def, file);
}

bool Win32FileSystem::writeProfileString(const std::string& section, const std::string& key,
                                         const std::string& value, const std::string& file) {
  return upg::WriteProfileString(section, key, value, file);
}

// Asks for the bytes available to the calling user, which a disk quota can make smaller than the
// free space of the whole volume. No value means that the question failed, which is different from
// a full disk's 0.
std::optional<uint64_t> Win32FileSystem::freeBytes(const std::string& folder) {
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(wintext::PathW(folder).c_str(), &available, nullptr, nullptr)) return std::nullopt;
  return static_cast<uint64_t>(available.QuadPart);
}

// Opens the file for reading and closes it again without reading. Sharing for both reading and
// writing lets the check pass while another program has the file open for writing, provided that
// program shares it too.
std::string Win32FileSystem::readProblem(const std::string& path) {
  HANDLE h = CreateFileW(wintext::PathW(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return SystemMessage(GetLastError());
  // Device names such as NUL open without error, so a successful open alone does not prove that
  // there is a file on disk.
  const bool disk = GetFileType(h) == FILE_TYPE_DISK;
  CloseHandle(h);
  return disk ? std::string() : "not a regular file";
}

// Looks at the same image name that start() will launch, so "tool" is checked as "tool.exe". Only
// existence and not being a folder are tested; whether the file is a valid program shows when it
// is started.
std::string Win32FileSystem::runProblem(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(wintext::PathW(ProgramImage(path)).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return SystemMessage(GetLastError());
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "not a regular file";
  return {};
}

std::string Win32FileSystem::pathFromListText(const std::string& text) {
  return wintext::FromSystemCodePage(text);
}

// ---------------------------------------------------------------------------
// Process start

std::string QuoteArgument(const std::string& arg) {
  // An empty argument must be quoted, or it would vanish from the command line and shift the ones
  // after it.
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled and the quote escaped; before
    // anything else they stand for themselves.
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');  // before the closing quote
  out += '"';
  return out;
}

// The program comes first because the child takes the first item as its own name and its arguments
// from the second on.
std::string CommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string line = QuoteArgument(program);
  for (const std::string& a : args) line += ' ' + QuoteArgument(a);
  return line;
}

namespace {

// Where a failed start's reason falls among the three the upgrade tells apart.
StartResult StartFailure(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return StartResult::FileNotFound;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
    case ERROR_COMMITMENT_LIMIT: return StartResult::NoResources;
    default: return StartResult::Other;
  }
}

}  // namespace

// An inheritable handle on the NUL device: the tool's standard input.
HANDLE NulInput() {
  // TRUE makes the handle inheritable, which a handle must be to stand in InheritOnly()'s list.
  // Failure shows as INVALID_HANDLE_VALUE, not as null.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
                     nullptr);
}

// The start-up attributes that let the child inherit `handles` and no
// other inheritable handle of ours (a serial port above all). Null when
// they cannot be made.
LPPROC_THREAD_ATTRIBUTE_LIST InheritOnly(HANDLE* handles, size_t count, std::vector<char>& storage) {
  SIZE_T size = 0;
  // This first call is expected to fail; it only reports how many bytes a list with one attribute
  // needs.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  storage.assign(size, 0);
  auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return nullptr;
  // The list keeps a pointer to `handles` rather than a copy. Both that array and `storage` must
  // therefore live until the process has been created and the list deleted.
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                 count * sizeof(HANDLE), nullptr, nullptr)) {
    DeleteProcThreadAttributeList(list);
    return nullptr;
  }
  return list;
}

// Output and error text share one pipe, so the caller gets them as a single stream. The size in
// `cb` is that of the extended structure, as EXTENDED_STARTUPINFO_PRESENT requires.
STARTUPINFOEXW PipedStartup(HANDLE input, HANDLE output, LPPROC_THREAD_ATTRIBUTE_LIST attributes) {
  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof info;
  info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  info.StartupInfo.hStdInput = input;
  info.StartupInfo.hStdOutput = output;
  info.StartupInfo.hStdError = output;
  info.lpAttributeList = attributes;
  return info;
}

// Makes a job whose processes are ended by the system when its last handle closes. That also holds
// if the upgrader crashes, since the system closes the handles of a dead process. Null when the
// job or its limit cannot be set up.
HANDLE KillOnCloseJob() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

// Moves everything now in the pipe to the end of `into` without ever waiting. False means that the
// peek failed, which the caller takes as the pipe's end; true means only that nothing more can be
// had at present.
bool DrainPipe(HANDLE pipe, std::string& into) {
  char buf[8192];
  while (true) {
    DWORD available = 0;
    // The peek comes first because ReadFile on an empty pipe would block until the tool writes
    // something, and the upgrader's window would freeze with it.
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available == 0) return true;
    DWORD got = 0;
    // Reads no more than is known to be there. If 20000 bytes wait, the rounds take 8192, 8192 and
    // 3616.
    const DWORD want = available < sizeof buf ? available : static_cast<DWORD>(sizeof buf);
    if (!ReadFile(pipe, buf, want, &got, nullptr) || got == 0) return true;
    into.append(buf, got);
  }
}

Win32ProcessHost::~Win32ProcessHost() {
  if (process_) CloseHandle(process_);
  closeOutput();
  // Closing the job ends a tool that still runs: it must not burn on
  // unwatched after the upgrader has gone.
  if (job_) CloseHandle(job_);
}

// The job is made at the first start and kept for later ones; closing it between tools is not
// needed, since a tool that has ended leaves it by itself.
bool Win32ProcessHost::ensureJob() {
  if (!job_) job_ = KillOnCloseJob();
  return job_ != nullptr;
}

StartResult Win32ProcessHost::start(const std::string& program,
                                    const std::vector<std::string>& args,
                                    const std::string& workDir) {
  // hasEnded() also releases the handle of a tool that has finished, so a new one can follow
  // without a separate clean-up. Output of the earlier tool that nobody has taken stays in the
  // buffer, ahead of the new tool's.
  if (process_ && !hasEnded()) return StartResult::Other;  // one tool at a time
  closeOutput();
  if (!ensureJob()) return StartResult::NoResources;

  // Both pipe ends start out not inheritable and only the write end is then marked so. The read
  // end stays ours alone.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return StartFailure(GetLastError());
  SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  HANDLE nul = NulInput();
  HANDLE inherited[2] = {nul, writeEnd};
  std::vector<char> storage;
  LPPROC_THREAD_ATTRIBUTE_LIST attributes =
      nul == INVALID_HANDLE_VALUE ? nullptr : InheritOnly(inherited, 2, storage);
  if (!attributes) {
    // Read before the handles are closed, since those calls may change the last error.
    const DWORD error = GetLastError();
    if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
    CloseHandle(readEnd);
    CloseHandle(writeEnd);
    return StartFailure(error);
  }

  STARTUPINFOEXW info = PipedStartup(nul, writeEnd, attributes);
  const std::string image = ProgramImage(program);
  // An argument that is no UTF-8 text names nothing: the start is refused
  // rather than made with other characters.
  std::wstring commandLine = wintext::ToUtf16(CommandLine(image, args)).value_or(std::wstring());
  // The image and folder strings are named variables because CreateProcessW gets pointers into
  // them. The command line is a writable string for another reason: the wide form of the call may
  // modify that buffer.
  const std::wstring imageW = wintext::PathW(image), workDirW = wintext::PathW(workDir);
  PROCESS_INFORMATION pi{};
  // The program by its full path: never one found on the search path or in
  // the current folder.
  const BOOL started =
      !commandLine.empty() &&
      CreateProcessW(imageW.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                     CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                     workDir.empty() ? nullptr : workDirW.c_str(), &info.StartupInfo, &pi);
  // With an empty command line CreateProcessW was not called, so the last error would be a
  // leftover. ERROR_INVALID_PARAMETER makes StartFailure() answer Other. The value is fixed here,
  // before the clean-up calls can alter it.
  const DWORD error = commandLine.empty() ? ERROR_INVALID_PARAMETER : GetLastError();
  DeleteProcThreadAttributeList(attributes);
  CloseHandle(nul);
  // If our copy stayed open, the pipe would never break and DrainPipe() could not report that the
  // writers have gone.
  CloseHandle(writeEnd);  // the tool holds the only write end now
  if (!started) {
    CloseHandle(readEnd);
    return StartFailure(error);
  }
  // In the job before it runs a single instruction; a tool that cannot be
  // tied to the upgrader's life is not let run.
  if (!AssignProcessToJobObject(job_, pi.hProcess)) {
    TerminateProcess(pi.hProcess, 1);
    // Ending a process is not immediate; the wait gives it up to 5 seconds to be gone before its
    // handles are dropped.
    WaitForSingleObject(pi.hProcess, 5000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(readEnd);
    return StartResult::Other;
  }
  // The members are set only from here on, so a failed start leaves no half-filled state and the
  // object can be used for another try.
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  process_ = pi.hProcess;
  processId_ = pi.dwProcessId;
  outRead_ = readEnd;
  exitStatus_.reset();
  return StartResult::Started;
}

// Meant to be called repeatedly while a tool runs. Each call empties the pipe first, because a
// tool whose output fills the pipe would block in its write and never end. Once the end is seen
// the process handle is released, and further calls simply return true.
bool Win32ProcessHost::hasEnded() {
  pullOutput();
  if (!process_) return true;
  if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) return false;
  DWORD code = 0;
  // Only the low 8 bits are kept, so an exit code of -1 is stored as 255. A code equal to
  // STILL_ACTIVE (259) leaves the status unset.
  if (GetExitCodeProcess(process_, &code) && code != STILL_ACTIVE)
    exitStatus_ = static_cast<int>(code & 0xFF);
  CloseHandle(process_);
  process_ = nullptr;
  processId_ = 0;
  pullOutput();  // what it wrote last
  return true;
}

// Does nothing when no tool is held, so the exit status of one that ended by itself survives a
// late stop().
void Win32ProcessHost::stop() {
  if (!process_) return;
  TerminateProcess(process_, 130);
  // TerminateProcess only begins the end. Waiting, for 10 seconds at most, lets the last output
  // reach the pipe before it is pulled below.
  WaitForSingleObject(process_, 10000);
  CloseHandle(process_);
  process_ = nullptr;
  processId_ = 0;
  pullOutput();
  exitStatus_.reset();  // ended by us: no status of its own
}

// Moves waiting output into the buffer and then trims it from the front, so the newest
// kMaxBufferedOutput bytes remain and older text is lost if nobody takes it in time.
void Win32ProcessHost::pullOutput() {
  // A broken pipe: the tool and every writer have gone.
  if (outRead_ && !DrainPipe(outRead_, buffered_)) closeOutput();
  if (buffered_.size() > kMaxBufferedOutput)
    buffered_.erase(0, buffered_.size() - kMaxBufferedOutput);
}

void Win32ProcessHost::closeOutput() {
  if (!outRead_) return;
  CloseHandle(outRead_);
  outRead_ = nullptr;
}

// Hands over the collected text and leaves the buffer empty, so each byte is delivered once.
std::string Win32ProcessHost::takeOutput() {
  pullOutput();
  std::string out;
  out.swap(buffered_);
  return out;
}

// ---------------------------------------------------------------------------
// Timers and the event pump

namespace {
constexpr const char* kTimerClass = "UpgraderTimerWindow";
}

// Makes a message-only window, which is never shown. The result of the registration is not needed:
// a second object finds the class already registered, and a class that is really absent shows as a
// failed window creation.
TimerWindow::TimerWindow() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = Proc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = kTimerClass;
  RegisterClassA(&wc);
  hwnd_ = CreateWindowExA(0, kTimerClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                          wc.hInstance, nullptr);
  if (!hwnd_) throw std::runtime_error("cannot create the timer window");
  // Proc() finds the object through this pointer, so the object must not move while the window
  // exists. Messages sent during creation arrive before it is set, which is why Proc() tests for
  // null.
  SetWindowLongPtrA(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

TimerWindow::~TimerWindow() {
  for (auto& t : ticks_) KillTimer(hwnd_, t.first);
  DestroyWindow(hwnd_);
}

// The callback is stored before the timer starts, so the first WM_TIMER already finds it. Ids
// count upwards, so a late message for a removed timer does not reach a newer one.
UINT_PTR TimerWindow::add(UINT intervalMs, std::function<void()> tick) {
  UINT_PTR id = next_++;
  ticks_[id] = std::move(tick);
  SetTimer(hwnd_, id, intervalMs, nullptr);
  return id;
}

// KillTimer does not take back a WM_TIMER that is already in the queue; erasing the entry makes
// Proc() ignore it.
void TimerWindow::remove(UINT_PTR id) {
  KillTimer(hwnd_, id);
  ticks_.erase(id);
}

LRESULT CALLBACK TimerWindow::Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_DEVICECHANGE) {
    auto* self = reinterpret_cast<TimerWindow*>(GetWindowLongPtrA(h, GWLP_USERDATA));
    if (self && self->onDeviceChange) self->onDeviceChange(w, l);
    return TRUE;
  }
  if (m == WM_TIMER) {
    auto* self = reinterpret_cast<TimerWindow*>(GetWindowLongPtrA(h, GWLP_USERDATA));
    if (self) {
      auto it = self->ticks_.find(w);
      if (it != self->ticks_.end()) {
        // The copy keeps the function alive while it runs, even if its own map entry is erased.
        // This happens when a poll of the serial port finds the device gone and closes the port.
        std::function<void()> tick = it->second;  // the tick may remove its timer
        tick();
      }
    }
    return 0;
  }
  return DefWindowProcA(h, m, w, l);
}

// Handles the messages that are waiting, after sleeping up to maxWaitMs if there are none. With 0
// or less it never sleeps. onPass runs both before and after, so work it finds is not held up by
// the wait.
void Win32EventLoop::processEvents(int32_t maxWaitMs) {
  if (onPass) onPass();
  MSG msg;
  // The queue is looked at first because MsgWaitForMultipleObjects wakes only for new input.
  // Messages that an earlier peek has already seen would otherwise lie there for the whole wait.
  if (maxWaitMs > 0 && !PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE))
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(maxWaitMs), QS_ALLINPUT);
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // Removing WM_QUIT consumes it, so it is posted again; without that the loop around this
      // call would never learn that it should end.
      PostQuitMessage(static_cast<int>(msg.wParam));  // for the outer loop
      break;
    }
    if (preTranslate && preTranslate(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  if (onPass) onPass();
}

// Intervals below 1 ms are raised to 1. The timer's id is not handed out, so the tick repeats for
// as long as the timer window lives. `dispatch` is looked up at each tick, so setting it later
// also affects timers already running.
void Win32EventLoop::startTimer(int32_t intervalMs, std::function<void()> tick) {
  timers_.add(static_cast<UINT>(intervalMs < 1 ? 1 : intervalMs), [this, tick = std::move(tick)] {
    if (dispatch)
      dispatch(tick);
    else
      tick();
  });
}

// ---------------------------------------------------------------------------
// Serial-port control

COMMTIMEOUTS ControlTimeouts(DWORD baud) {
  constexpr DWORD kBitsPerByte = 10;  // start, 8 data, stop
  constexpr DWORD kMargin = 2;
  // Milliseconds per byte, rounded up, with twice the time the line needs. At 38400 baud this is
  // (20000 + 38399) / 38400 = 1, and at 9600 it is 29599 / 9600 = 3. The inner test avoids a
  // division by zero.
  const DWORD perByteMs = (kMargin * kBitsPerByte * 1000 + baud - 1) / (baud ? baud : 1);
  COMMTIMEOUTS t{};
  // MAXDWORD here, with both read totals left at zero, is the system's way of saying that a read
  // returns at once with what has already arrived, even if that is nothing.
  t.ReadIntervalTimeout = MAXDWORD;
  t.WriteTotalTimeoutMultiplier = perByteMs > 0 ? perByteMs : 1;
  t.WriteTotalTimeoutConstant = kWriteSlackMs;
  return t;
}

// Takes the timer window's single device-change slot with a callback that holds `this`. The window
// must therefore outlive this object, whose destructor empties the slot again.
Win32SerialControl::Win32SerialControl(TimerWindow& timers) : timers_(timers) {
  timers_.onDeviceChange = [this](WPARAM event, LPARAM data) { deviceChanged(event, data); };
}

Win32SerialControl::~Win32SerialControl() {
  timers_.onDeviceChange = nullptr;
  setPortOpen(false);
}

void Win32SerialControl::requireOpen() const {
  if (!portOpen()) throw TrapError(kCommPortClosed, "the port is closed");
}

// Closing is harmless when already closed, and so is opening when already open. An open that
// throws leaves handle_ invalid, so the port still counts as closed and can be tried again.
void Win32SerialControl::setPortOpen(bool open) {
  if (!open) {
    // The timer and the removal notice go before the handle, so neither can act on a port that is
    // being closed.
    if (timer_) timers_.remove(timer_);
    timer_ = 0;
    if (removal_) UnregisterDeviceNotification(removal_);
    removal_ = nullptr;
    if (portOpen()) {
      // A last look at the line state picks up errors since the previous call. They are added to
      // the tally and the counters cleared, so lineErrors() does not count them twice.
      serial::win32::ReadLineState(handle_, nullptr, &counters_);
      tally_.add({counters_.framing, counters_.overrun, counters_.parity});
      counters_ = {};
      CloseHandle(handle_);
    }
    handle_ = INVALID_HANDLE_VALUE;
    return;
  }
  if (portOpen()) return;
  using serial::win32::OpenStatus;
  const serial::win32::Opening opening = serial::win32::OpenComDevice(port_);
  const std::string device = serial::win32::ComDevice(port_);
  const std::string com = "COM" + std::to_string(port_);
  openFailure_.clear();
  switch (opening.status) {
    case OpenStatus::Ok: break;
    case OpenStatus::BadNumber:
      openFailure_ = com + " is not a port number Windows has.";
      throw TrapError(kCommNoSuchPort, "no such port number");
    case OpenStatus::InUse:
      openFailure_ = com + " is " + device + ": another program holds it.";
      throw TrapError(kCommPortInUse, device + ": in use");
    case OpenStatus::NotOpened:
      openFailure_ = com + " is " + device + ": " +
                     (opening.error == ERROR_FILE_NOT_FOUND ? std::string("the system has no such port")
                      : opening.error == ERROR_ACCESS_DENIED
                          ? std::string("access was denied")
                          : "it could not be opened (error " + std::to_string(opening.error) + ")") +
                     ".";
      throw TrapError(kCommNoSuchPort, device + ": error " + std::to_string(opening.error));
  }
  HANDLE h = opening.handle;
  DWORD modem = 0;
  if (!GetCommModemStatus(h, &modem)) {
    const DWORD err = GetLastError();
    // A line without modem-status lines (a pty under Wine) answers "not
    // supported": that is no fault of the port.
    if (err != ERROR_NOT_SUPPORTED && err != ERROR_INVALID_FUNCTION) {
      CloseHandle(h);
      throw TrapError(kCommLineState, device + ": line state error " + std::to_string(err));
    }
  }
  // 38400 8N1, no handshake of any kind; DTR as the control says. Reads
  // return at once with whatever is waiting; writes end in their time. A
  // port the system will not set up so is no usable port.
  const COMMTIMEOUTS t = ControlTimeouts(kBaud);
  DWORD err = 0;
  if (!serial::win32::ConfigureLine(h, {kBaud, dtr_}, t, &err)) {
    CloseHandle(h);
    throw TrapError(kCommNoSuchPort, device + ": line settings error " + std::to_string(err));
  }
  SetupComm(h, 1024, 1024);
  // Drops whatever arrived before the port was set up, as it may have been received with other
  // line settings.
  PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
  handle_ = h;
  watch_.reset();
  counters_ = {};
  tally_.opened(true);
  // The system tells the removal of the device behind this handle (a USB
  // adapter pulled out) to the window that asked.
  DEV_BROADCAST_HANDLE filter{};
  filter.dbch_size = sizeof filter;
  filter.dbch_devicetype = DBT_DEVTYP_HANDLE;
  filter.dbch_handle = h;
  // When the system refuses the notice, removal_ stays null and closing skips the unregistering.
  // poll(), input() and write() can still find a dead line on their own.
  removal_ = RegisterDeviceNotificationA(timers_.hwnd(), &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  // At 38400 baud about 38 bytes arrive in 10 ms, far below the 1024 asked for as the receive
  // buffer.
  timer_ = timers_.add(10, [this] { poll(); });
}

// The general header is checked first because only its type tells whether the data may be read as
// a DEV_BROADCAST_HANDLE. The handle is then compared, so a notice about another device does not
// close this port.
void Win32SerialControl::deviceChanged(WPARAM event, LPARAM data) {
  if (!portOpen() || event != DBT_DEVICEREMOVECOMPLETE || !data) return;
  const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
  if (header->dbch_devicetype != DBT_DEVTYP_HANDLE) return;
  if (reinterpret_cast<const DEV_BROADCAST_HANDLE*>(data)->dbch_handle == handle_) hangUp();
}

// Adds the open port's counters to a copy of the tally. The tally itself is unchanged, so asking
// repeatedly gives no growing sum.
std::optional<LineErrors> Win32SerialControl::lineErrors() const {
  LineErrorTally sum = tally_;
  if (portOpen()) sum.add({counters_.framing, counters_.overrun, counters_.parity});
  return sum.count();
}

void Win32SerialControl::resetLineErrors() {
  tally_.reset();
  counters_ = {};
  if (portOpen()) tally_.opened(true);
}

// May close the port, so callers must not use handle_ afterwards without checking that it is still
// open.
void Win32SerialControl::judged(serial::win32::ReadVerdict verdict) {
  if (verdict == serial::win32::ReadVerdict::HangUp) hangUp();
}

// Bytes waiting; 0 also when the line state cannot be read, which the
// watch counts (the port is closed once it says the device has gone).
DWORD Win32SerialControl::waiting() {
  const serial::win32::PortRead r = serial::win32::WaitingAndJudge(handle_, watch_, &counters_);
  judged(r.verdict);
  return r.got;
}

TransmitBacklog Win32SerialControl::transmitBacklog() {
  TransmitBacklog b;
  if (!portOpen()) return b;
  COMSTAT st{};
  DWORD errors = 0;
  if (!ClearCommError(handle_, &errors, &st)) return b;
  serial::win32::CountErrors(errors, counters_);
  b.queuedBytes = st.cbOutQue;
  return b;
}

void Win32SerialControl::hangUp() {
  const std::string device = serial::win32::ComDevice(port_);
  const std::string text = "COM" + std::to_string(port_) + " (" + device + ") hung up; the port is closed.";
  // The port is closed before the listener is called, so onHangUp sees it closed and may open it
  // again. The text was built beforehand from the port's number.
  setPortOpen(false);
  OutputDebugStringA(("upgrader: " + text + "\n").c_str());
  if (onHangUp) onHangUp(device);
}

// Runs from the 10 ms timer. Bytes that onComm leaves unread are still waiting at the next tick,
// so the event is raised again and none are lost by ignoring it once.
void Win32SerialControl::poll() {
  if (!portOpen() || inEvent_ || !onComm) return;
  if (waiting() == 0) return;
  // onComm may itself process messages, which can fire this timer again; the flag keeps the
  // handler from being entered a second time.
  inEvent_ = true;
  event_ = kCommEvReceive;
  // An exception must not pass through the window procedure into the system's code that called it.
  // Catching it here also makes sure the flag is cleared, or no further event would ever be
  // raised.
  try {
    onComm();
  } catch (...) {
  }
  inEvent_ = false;
}

// Returns only when all bytes are taken, otherwise closes the port and throws. A write that runs
// out of time succeeds with a smaller count: if 60 of 100 bytes went out, the next round sends the
// other 40.
void Win32SerialControl::write(const char* data, size_t len) {
  requireOpen();
  while (len > 0) {
    DWORD done = 0;
    if (!WriteFile(handle_, data, static_cast<DWORD>(len), &done, nullptr)) {
      // Kept before hangUp(), whose calls may replace the last error.
      const DWORD err = GetLastError();
      hangUp();
      throw TrapError(kCommPortClosed, "write failed: " + std::to_string(err));
    }
    // A write that took none of its bytes in its time: the driver has
    // stalled (or the adapter has gone without saying so).
    if (done == 0) {
      hangUp();
      throw TrapError(kCommPortClosed, "write timed out");
    }
    data += done;
    len -= done;
  }
}

void Win32SerialControl::output(const std::string& text) { write(text.data(), text.size()); }

void Win32SerialControl::outputBytes(const std::vector<uint8_t>& bytes) {
  write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Collects what has already arrived, in pieces of up to 1024 bytes, and returns an empty string
// when nothing waits. The port can be closed by the time it returns, so the next call may throw.
std::string Win32SerialControl::input() {
  requireOpen();
  std::string out;
  char buf[1024];
  for (;;) {
    const serial::win32::PortRead r =
        serial::win32::ReadAndJudge(handle_, buf, sizeof buf, watch_, &counters_);
    if (r.verdict == serial::win32::ReadVerdict::Data) {
      out.append(buf, r.got);
      continue;
    }
    // Nothing more, or a failed read: the line state has told a quiet
    // device from a gone one. What has arrived is handed over even when the
    // port closes now.
    judged(r.verdict);
    break;
  }
  return out;
}

void Win32SerialControl::discardInput() {
  requireOpen();
  PurgeComm(handle_, PURGE_RXCLEAR);
  // Reads away what came in after the purge. As this goes through input(), it also judges the line
  // and may close the port.
  input();
}

// The wish is remembered while the port is closed and applied by the line settings at the next
// open.
void Win32SerialControl::setDtrEnable(bool on) {
  dtr_ = on;
  if (portOpen()) EscapeCommFunction(handle_, on ? SETDTR : CLRDTR);
}

// ---------------------------------------------------------------------------
// Message boxes and the open-file dialog

UINT MessageBoxStyle(MsgIcon icon, MsgButtons buttons) {
  // For a yes/no question the second button, No, is the default, so pressing Enter by reflex does
  // not agree to anything. TaskDialogSetup makes the same choice.
  UINT style = buttons == MsgButtons::YesNo ? (MB_YESNO | MB_DEFBUTTON2) : MB_OK;
  switch (icon) {
    case MsgIcon::Error: style |= MB_ICONERROR; break;
    case MsgIcon::Information: style |= MB_ICONINFORMATION; break;
    case MsgIcon::Question: style |= MB_ICONQUESTION; break;
    case MsgIcon::None: break;
  }
  return style;
}

std::string MessageBoxBody(const std::string& text, const std::string& detail) {
  return detail.empty() ? text : text + "\r\n\r\n" + detail;
}

namespace {

using TaskDialogFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// TaskDialogIndirect of the common controls the program runs with: version
// 6, which its manifest asks for and which is loaded already (the windows
// use it). Null where the system has none.
TaskDialogFunction FindTaskDialog() {
  // Only looks up a library that is already loaded and takes no reference, so there is nothing to
  // free.
  HMODULE controls = GetModuleHandleA("comctl32.dll");
  if (!controls) return nullptr;
  return reinterpret_cast<TaskDialogFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(controls, "TaskDialogIndirect")));
}

}  // namespace

// `config` holds pointers into this object's own strings, so the object must stay alive and in
// place until the dialog has returned.
TaskDialogSetup::TaskDialogSetup(const std::string& text, const std::string& titleText,
                                 MsgIcon icon, MsgButtons buttons, const std::string& detail)
    : title(wintext::TextW(titleText)), instruction(wintext::TextW(text)), content(wintext::TextW(detail)) {
  TASKDIALOGCONFIG& c = config;
  c.cbSize = sizeof c;
  c.dwFlags = TDF_POSITION_RELATIVE_TO_WINDOW;
  c.pszWindowTitle = title.c_str();
  c.pszMainInstruction = instruction.c_str();
  c.pszContent = content.c_str();
  if (buttons == MsgButtons::YesNo) {
    c.dwCommonButtons = TDCBF_YES_BUTTON | TDCBF_NO_BUTTON;
    c.nDefaultButton = IDNO;
  } else {
    c.dwCommonButtons = TDCBF_OK_BUTTON;
    c.nDefaultButton = IDOK;
  }
  switch (icon) {
    case MsgIcon::Error: c.pszMainIcon = TD_ERROR_ICON; break;
    case MsgIcon::Information: c.pszMainIcon = TD_INFORMATION_ICON; break;
    case MsgIcon::Question:
      // The task dialog has no question icon of its own: the system's.
      c.dwFlags |= TDF_USE_HICON_MAIN;
      // The icon handle and the icon name share one field; the flag set above tells the dialog to
      // read it as a handle. System icons are shared and need no destroying.
      c.hMainIcon = LoadIconA(nullptr, reinterpret_cast<LPCSTR>(IDI_QUESTION));
      break;
    case MsgIcon::None: break;
  }
}

// Uses the task dialog only when there is a detail text, and falls back to a message box if it is
// absent or fails. `before` runs ahead of either, and `owner` is asked each time, so the box
// belongs to the window current at that moment.
MsgResult Win32MessageBoxHost::show(const std::string& text, const std::string& title,
                                    MsgIcon icon, MsgButtons buttons, const std::string& detail) {
  if (before) before();
  HWND h = owner ? owner() : nullptr;
  int r = 0;
  const TaskDialogFunction taskDialog = detail.empty() ? nullptr : FindTaskDialog();
  if (taskDialog) {
    TaskDialogSetup setup(text, title, icon, buttons, detail);
    setup.config.hwndParent = h;
    // Resetting r to 0, which is no button's id, sends a failed dialog on to the message box
    // below.
    if (FAILED(taskDialog(&setup.config, &r, nullptr, nullptr))) r = 0;
  }
  // No detail, or no task dialog to show it in: a message box, the detail
  // as its second paragraph.
  if (r == 0) {
    const std::string body = MessageBoxBody(text, detail);
    r = MessageBoxW(h, wintext::TextW(body).c_str(), wintext::TextW(title).c_str(),
                    MessageBoxStyle(icon, buttons));
  }
  // Anything but a clear Yes counts as No, including the 0 of a message box that could not be
  // shown.
  if (buttons == MsgButtons::YesNo) return r == IDYES ? MsgResult::Yes : MsgResult::No;
  return MsgResult::Ok;
}

// Gives the chosen path, or no value when the user cancels or the dialog fails; the two are not
// told apart.
std::optional<std::string> Win32FileDialogHost::showOpen(const FileDialogRequest& request) {
  if (before) before();
  // "desc|pattern|desc|pattern" becomes the NUL-separated list, doubly ended.
  std::wstring filter = wintext::TextW(request.filter);
  for (wchar_t& c : filter)
    if (c == L'|') c = L'\0';
  // For example, "Text|*.txt" ends up as Text, NUL, *.txt and two NULs. The dialog reads pairs
  // until it meets the empty string that the second NUL forms.
  filter.push_back(L'\0');
  filter.push_back(L'\0');

  std::wstring initialDir = wintext::PathW(request.initialDir);
  const DWORD attrs = initialDir.empty() ? INVALID_FILE_ATTRIBUTES
                                         : GetFileAttributesW(initialDir.c_str());
  // The starting folder may be given as a file's path: if "C:\data\a.bin" is an existing file, the
  // dialog starts in "C:\data". A path that does not exist is passed on as it is.
  if (attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    const size_t slash = initialDir.find_last_of(L'\\');
    initialDir = slash == std::wstring::npos ? std::wstring() : initialDir.substr(0, slash);
  }

  std::wstring file(MAX_PATH * 4, L'\0');
  // Fills in the suggested name. At most 1039 of the 1040 characters are copied, so the buffer the
  // dialog reads still ends in NUL; a longer name is cut.
  wintext::PathW(request.fileName).copy(file.data(), file.size() - 1);
  OPENFILENAMEW ofn;
  ZeroMemory(&ofn, sizeof ofn);
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner ? owner() : nullptr;
  ofn.lpstrFilter = filter.c_str();
  ofn.nFilterIndex = 1;
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrInitialDir = initialDir.empty() ? nullptr : initialDir.c_str();
  ofn.Flags = static_cast<DWORD>(request.flags);
  if (!GetOpenFileNameW(&ofn)) return std::nullopt;
  // c_str() stops the conversion at the first NUL, so the unused rest of the buffer does not end
  // up in the path.
  return wintext::ToUtf8(file.c_str());
}

std::string ModuleFolder() {
  // 32768 characters hold the longest path the system supports, so no retry with a larger buffer
  // is needed.
  std::wstring path(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n);
  const std::string utf8 = wintext::ToUtf8(path);
  const size_t slash = utf8.find_last_of('\\');
  return slash == std::string::npos ? std::string() : utf8.substr(0, slash);
}

}  // namespace upg::win32
