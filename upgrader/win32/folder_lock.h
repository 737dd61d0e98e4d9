// One upgrader per program folder: the folder holds settings.ini and the
// ISP tool's log.txt, so two upgraders on one folder would judge each
// other's burns. The lock is a named mutex whose name is derived from the
// folder's full path (letter case folded, as Windows compares paths): it
// needs nothing written into the folder, the system drops it when the
// holder ends however it ends, and its handle is not inheritable, so the
// ISP tool never holds it.
#pragma once

#include <windows.h>

#include <string>

namespace upg::win32 {

class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  enum class Result { Locked, Busy, Failed };

  // Takes the lock on `folder` without waiting. Busy: another process holds
  // it. Failed: the mutex could not be made; error() says why.
  Result take(const std::string& folder);
  void release();

  bool held() const { return mutex_ != nullptr; }
  const std::string& error() const { return error_; }

  // The mutex name for `folder` (exposed for the checks of the hosts).
  static std::string MutexName(const std::string& folder);
  static std::string BusyMessage(const std::string& folder);
  std::string message(const std::string& folder) const;

 private:
  HANDLE mutex_ = nullptr;
  Result last_ = Result::Failed;
  std::string error_;
};

}  // namespace upg::win32
