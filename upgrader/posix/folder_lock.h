// One upgrader per program folder: the folder holds settings.ini and the
// ISP tool's log.txt, so two upgraders on one folder would judge each
// other's burns. The lock is flock() on a descriptor of the folder itself
// (opened read-only as a directory): nothing is created, it works in a
// read-only folder, and the kernel releases it when the holder ends, however
// it ends. The descriptor is close-on-exec, so the ISP tool never holds it.
#pragma once

#include <string>

namespace upg {

class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  enum class Result { Locked, Busy, Failed };

  // Takes the lock on `folder` without waiting. Busy: another process holds
  // it. Failed: the folder could not be opened or locked; error() says why.
  Result take(const std::string& folder);
  // Lets the lock go (also done by the destructor).
  void release();

  bool held() const { return fd_ >= 0; }
  const std::string& error() const { return error_; }

  // What the user is told when take() did not lock `folder`.
  static std::string BusyMessage(const std::string& folder);
  std::string message(const std::string& folder) const;

 private:
  int fd_ = -1;
  Result last_ = Result::Failed;
  std::string error_;
};

}  // namespace upg
