#include "upgrader/win32/process_host.h"

#include "upgrader/win32/child_start.h"
#include "wintext/utf16.h"

namespace upg::win32 {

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

Win32ProcessHost::~Win32ProcessHost() {
  if (process_) CloseHandle(process_);
  closeOutput();
  // Closing the job ends a tool that still runs: it must not burn on
  // unwatched after the upgrader has gone.
  if (job_) CloseHandle(job_);
}

bool Win32ProcessHost::ensureJob() {
  if (!job_) job_ = KillOnCloseJob();
  return job_ != nullptr;
}

StartResult Win32ProcessHost::start(const std::string& program,
                                    const std::vector<std::string>& args,
                                    const std::string& workDir) {
  if (process_ && !hasEnded()) return StartResult::Other;  // one tool at a time
  closeOutput();
  if (!ensureJob()) return StartResult::NoResources;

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
  const std::wstring imageW = wintext::PathW(image), workDirW = wintext::PathW(workDir);
  PROCESS_INFORMATION pi{};
  // The program by its full path: never one found on the search path or in
  // the current folder.
  const BOOL started =
      !commandLine.empty() &&
      CreateProcessW(imageW.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                     CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                     workDir.empty() ? nullptr : workDirW.c_str(), &info.StartupInfo, &pi);
  const DWORD error = commandLine.empty() ? ERROR_INVALID_PARAMETER : GetLastError();
  DeleteProcThreadAttributeList(attributes);
  CloseHandle(nul);
  CloseHandle(writeEnd);  // the tool holds the only write end now
  if (!started) {
    CloseHandle(readEnd);
    return StartFailure(error);
  }
  // In the job before it runs a single instruction; a tool that cannot be
  // tied to the upgrader's life is not let run.
  if (!AssignProcessToJobObject(job_, pi.hProcess)) {
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, 5000);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    CloseHandle(readEnd);
    return StartResult::Other;
  }
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  process_ = pi.hProcess;
  processId_ = pi.dwProcessId;
  outRead_ = readEnd;
  exitStatus_.reset();
  return StartResult::Started;
}

bool Win32ProcessHost::hasEnded() {
  pullOutput();
  if (!process_) return true;
  if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) return false;
  DWORD code = 0;
  if (GetExitCodeProcess(process_, &code) && code != STILL_ACTIVE)
    exitStatus_ = static_cast<int>(code & 0xFF);
  CloseHandle(process_);
  process_ = nullptr;
  processId_ = 0;
  pullOutput();  // what it wrote last
  return true;
}

void Win32ProcessHost::stop() {
  if (!process_) return;
  TerminateProcess(process_, 130);
  WaitForSingleObject(process_, 10000);
  CloseHandle(process_);
  process_ = nullptr;
  processId_ = 0;
  pullOutput();
  exitStatus_.reset();  // ended by us: no status of its own
}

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

std::string Win32ProcessHost::takeOutput() {
  pullOutput();
  std::string out;
  out.swap(buffered_);
  return out;
}

}  // namespace upg::win32
