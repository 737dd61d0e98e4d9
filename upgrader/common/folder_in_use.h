// Where an upgrader keeps what it writes (settings.ini, log.txt, the ports/
// links, the scaler copy) and the rule of one upgrader per such folder:
// the folder holds settings.ini and the ISP tool's log.txt, so two
// upgraders on one folder would judge each other's burns. Every entry point
// (the Qt window, the Win32 window, the console, the fleet) starts with
// ClaimFolderInUse, before any window, port or file of the folder.
//
// Each system chooses the folder in its own host (posix/folder_in_use.h,
// win32/data_folder.h) and locks it in its own way (posix/folder_lock.cpp:
// flock() on the folder; win32/folder_lock.cpp: a lock file opened without
// sharing); the lock is held until it is released or the process ends.
#pragma once

#include <cstdint>
#include <string>

namespace upg {

// The folder of the user's own, under the system's per-user state or
// application-data folder, for a program folder that cannot be written.
inline constexpr const char* kUserFolderName = "projector-upgrade";

struct FolderInUse {
  std::string folder;   // empty when none could be had
  std::string problem;  // why not, when `folder` is empty
};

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

  bool held() const { return handle_ != kNone; }
  const std::string& error() const { return error_; }

  // The file Windows keeps the lock in, inside the folder.
  static constexpr const char* kFileName = "upgrader.lock";

  // What the user is told when take() did not lock `folder`.
  static std::string BusyMessage(const std::string& folder);
  std::string message(const std::string& folder) const;

 private:
  // The system's handle of what holds the lock (a descriptor, a HANDLE).
  static constexpr intptr_t kNone = -1;
  intptr_t handle_ = kNone;
  Result last_ = Result::Failed;
  std::string error_;
};

// The status of a program start refused for its folder in use.
constexpr int kFolderRefusedStatus = 3;

// Claims the folder chosen for this run: `lock` takes it, and holds it until
// it goes. Empty when it is held; else the text that refuses the start
// (no folder could be had, or another upgrader holds it), to be shown and
// answered with kFolderRefusedStatus.
// (Inline: the lock's taking is the system's, linked with the entry point.)
inline std::string ClaimFolderInUse(const FolderInUse& chosen, FolderLock& lock) {
  if (chosen.folder.empty())
    return "There is no folder to keep settings.ini and log.txt in: " + chosen.problem + ".";
  if (lock.take(chosen.folder) != FolderLock::Result::Locked) return lock.message(chosen.folder);
  return {};
}

}  // namespace upg
