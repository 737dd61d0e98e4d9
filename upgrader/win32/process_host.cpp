#include "upgrader/win32/process_host.h"

#include "upgrader/win32/child_start.h"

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

  // No console window of its own: a Ctrl-C or the close box there would
  // stop the burn unseen.
  const ChildStart child = StartInJob(job_, ProgramImage(program), args, workDir, CREATE_NO_WINDOW, 0);
  if (!child.started)
    return child.failed == ChildStart::Step::Job ? StartResult::Other : StartFailure(child.error);
  process_ = child.process;
  processId_ = child.processId;
  outRead_ = child.output;
  exitStatus_.reset();
  return StartResult::Started;
}

bool Win32ProcessHost::hasEnded() {
  pullOutput();
  if (!process_) return true;
  if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) return false;
  DWORD code = 0;
  // A status is 0 to 255, as on POSIX. A larger code (an exception such as
  // 0xC0000005, or an odd code of 256) is no status at all, as a death by
  // signal is there: cut to its low byte it could read as 0, a success.
  if (GetExitCodeProcess(process_, &code) && code <= 255) exitStatus_ = static_cast<int>(code);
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
