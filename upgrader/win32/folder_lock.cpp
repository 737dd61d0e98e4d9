#include "upgrader/win32/folder_lock.h"

#include <windows.h>

#include "upgrader/win32/system_message.h"
#include "wintext/utf16.h"

namespace upg {

using win32::SystemMessage;
namespace {

// A lock file that is being deleted (its holder has just ended) refuses
// to open with "access denied" for a moment; so many tries, so far apart,
// ride that out before the refusal is taken as the system's word.
constexpr int kDeletePendingTries = 5;
constexpr DWORD kDeletePendingPauseMs = 50;

// Opened without sharing, so a second opener anywhere is refused with a
// sharing violation; a link of that name is opened as itself, never
// followed; deleted when the last handle closes.
HANDLE OpenLockFile(const std::string& path) {
  return CreateFileW(wintext::PathW(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                     FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE |
                         FILE_FLAG_OPEN_REPARSE_POINT,
                     nullptr);
}

// Only a plain file on a disk is a lock: not a link, a device or a folder.
bool IsPlainFile(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info)) return false;
  return (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

}  // namespace

FolderLock::~FolderLock() { release(); }

FolderLock::Result FolderLock::take(const std::string& folder) {
  release();
  error_.clear();
  std::string path = folder;
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  path += kFileName;
  // A folder or a link of that name is refused before it is opened: the
  // open deletes what it opened when the lock is let go.
  const DWORD attrs = GetFileAttributesW(wintext::PathW(path).c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES &&
      (attrs & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    error_ = std::string(kFileName) + " is not a plain file";
    return last_ = Result::Failed;
  }
  HANDLE h = INVALID_HANDLE_VALUE;
  DWORD e = 0;
  for (int i = 0; i < kDeletePendingTries; ++i) {
    if (i > 0) Sleep(kDeletePendingPauseMs);
    h = OpenLockFile(path);
    e = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (e != ERROR_ACCESS_DENIED) break;
  }
  if (h == INVALID_HANDLE_VALUE) {
    if (e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION) return last_ = Result::Busy;
    error_ = SystemMessage(e);
    return last_ = Result::Failed;
  }
  if (!IsPlainFile(h)) {
    CloseHandle(h);
    error_ = std::string(kFileName) + " is not a plain file";
    return last_ = Result::Failed;
  }
  handle_ = reinterpret_cast<intptr_t>(h);
  return last_ = Result::Locked;
}

void FolderLock::release() {
  if (handle_ != kNone) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kNone;
}

}  // namespace upg
