#include "upgrader/win32/child_start.h"

#include "wintext/utf16.h"

namespace upg::win32 {

std::string ProgramImage(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  const size_t dot = path.rfind('.');
  const bool extension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return extension ? path : path + ".exe";
}

std::string QuoteArgument(const std::string& arg) {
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

std::string CommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string line = QuoteArgument(program);
  for (const std::string& a : args) line += ' ' + QuoteArgument(a);
  return line;
}

namespace {

// An inheritable handle on the NUL device: a started program's standard input.
HANDLE NulInput() {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
                     nullptr);
}

// The start-up attributes that let the child inherit `handles` and no
// other inheritable handle of ours (a serial port above all). Null when
// they cannot be made.
LPPROC_THREAD_ATTRIBUTE_LIST InheritOnly(HANDLE* handles, size_t count, std::vector<char>& storage) {
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  storage.assign(size, 0);
  auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return nullptr;
  if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                 count * sizeof(HANDLE), nullptr, nullptr)) {
    DeleteProcThreadAttributeList(list);
    return nullptr;
  }
  return list;
}

// The start-up of a program whose standard input is `input` and whose
// output and errors go to `output`, inheriting what `attributes` allow.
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

// Starts the suspended process; false and `error` set when it could not.
bool CreateSuspended(const std::string& image, const std::vector<std::string>& args,
                     const std::string& workDir, HANDLE output, DWORD flags, PROCESS_INFORMATION& pi,
                     DWORD& error) {
  HANDLE nul = NulInput();
  if (nul == INVALID_HANDLE_VALUE) {
    error = GetLastError();
    return false;
  }
  HANDLE inherited[2] = {nul, output};
  std::vector<char> storage;
  LPPROC_THREAD_ATTRIBUTE_LIST attributes = InheritOnly(inherited, 2, storage);
  if (!attributes) {
    error = GetLastError();
    CloseHandle(nul);
    return false;
  }
  STARTUPINFOEXW info = PipedStartup(nul, output, attributes);
  // An argument that is no UTF-8 text names nothing: the start is refused
  // rather than made with other characters.
  std::wstring commandLine = wintext::ToUtf16(CommandLine(image, args)).value_or(std::wstring());
  const std::wstring imageW = wintext::PathW(image), dirW = wintext::PathW(workDir);
  const BOOL started =
      !commandLine.empty() &&
      CreateProcessW(imageW.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                     flags | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                     workDir.empty() ? nullptr : dirW.c_str(), &info.StartupInfo, &pi);
  error = commandLine.empty() ? ERROR_INVALID_PARAMETER : GetLastError();
  DeleteProcThreadAttributeList(attributes);
  CloseHandle(nul);
  return started != 0;
}

}  // namespace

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

bool DrainPipe(HANDLE pipe, std::string& into) {
  char buf[8192];
  while (true) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available == 0) return true;
    DWORD got = 0;
    const DWORD want = available < sizeof buf ? available : static_cast<DWORD>(sizeof buf);
    if (!ReadFile(pipe, buf, want, &got, nullptr) || got == 0) return true;
    into.append(buf, got);
  }
}

ChildStart StartInJob(HANDLE job, const std::string& image, const std::vector<std::string>& args,
                      const std::string& workDir, DWORD flags, DWORD pipeBytes) {
  ChildStart child;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, pipeBytes)) {
    child.failed = ChildStart::Step::Pipe;
    child.error = GetLastError();
    return child;
  }
  SetHandleInformation(writeEnd, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  PROCESS_INFORMATION pi{};
  const bool started = CreateSuspended(image, args, workDir, writeEnd, flags, pi, child.error);
  CloseHandle(writeEnd);  // the child holds the only write end now
  if (!started) {
    CloseHandle(readEnd);
    child.failed = ChildStart::Step::Start;
    return child;
  }
  // A program that cannot be tied to its starter's life is not let run.
  if (!AssignProcessToJobObject(job, pi.hProcess)) {
    child.failed = ChildStart::Step::Job;
    child.error = GetLastError();
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, 5000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(readEnd);
    return child;
  }
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  child.started = true;
  child.process = pi.hProcess;
  child.processId = pi.dwProcessId;
  child.output = readEnd;
  return child;
}

}  // namespace upg::win32
