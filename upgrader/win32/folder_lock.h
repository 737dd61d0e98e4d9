// One upgrader per program folder: the folder holds settings.ini and the
// ISP tool's log.txt, so two upgraders on one folder would judge each
// other's burns. The lock is the file "upgrader.lock" inside the folder,
// held open without sharing for the whole run. It is the folder itself
// that is locked, whatever the path it was reached by: another drive
// letter for it (subst, a mapped drive beside its UNC path), a junction,
// or another PC on the same share all meet the same file. The system
// closes the file when the holder ends however it ends, and it is deleted
// then; its handle is not inheritable, so the ISP tool never holds it.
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
  // it. Failed: the lock file could not be opened; error() says why.
  Result take(const std::string& folder);
  void release();

  bool held() const { return file_ != INVALID_HANDLE_VALUE; }
  const std::string& error() const { return error_; }

  // The lock file's name inside the folder.
  static constexpr const char* kFileName = "upgrader.lock";
  static std::string BusyMessage(const std::string& folder);
  std::string message(const std::string& folder) const;

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
  Result last_ = Result::Failed;
  std::string error_;
};

}  // namespace upg::win32
