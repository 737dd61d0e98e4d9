#include "upgrader/win32/folder_lock.h"

#include <cstdint>
#include <cstdio>

namespace upg::win32 {
namespace {

// The full path without a trailing separator, upper-cased and with '/'
// taken as '\\', so every spelling of one folder gives one name.
std::string FoldedPath(const std::string& folder) {
  char full[MAX_PATH * 4];
  DWORD n = GetFullPathNameA(folder.c_str(), sizeof full, full, nullptr);
  std::string path = (n > 0 && n < sizeof full) ? std::string(full, n) : folder;
  for (char& c : path) {
    if (c == '/') c = '\\';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  while (path.size() > 3 && path.back() == '\\') path.pop_back();
  return path;
}

// FNV-1a: a mutex name may not hold backslashes and is limited in length,
// so the path goes in as a 64-bit hash.
uint64_t Hash(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::string SystemMessage(DWORD code) {
  char buf[256] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, buf, sizeof buf, nullptr);
  while (n > 0 && (buf[n - 1] == '\r' || buf[n - 1] == '\n' || buf[n - 1] == '.')) buf[--n] = 0;
  if (n == 0) std::snprintf(buf, sizeof buf, "error %lu", static_cast<unsigned long>(code));
  return buf;
}

}  // namespace

FolderLock::~FolderLock() { release(); }

std::string FolderLock::MutexName(const std::string& folder) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(Hash(FoldedPath(folder))));
  // Global: upgraders of other sessions on the same folder count too.
  return std::string("Global\\UpgraderProgramFolder-") + hex;
}

FolderLock::Result FolderLock::take(const std::string& folder) {
  release();
  error_.clear();
  const std::string name = MutexName(folder);
  HANDLE h = CreateMutexA(nullptr, FALSE, name.c_str());
  const DWORD e = GetLastError();
  if (h && e == ERROR_ALREADY_EXISTS) {
    CloseHandle(h);
    return last_ = Result::Busy;
  }
  if (!h) {
    // Made by an upgrader of another user, whose mutex we may not open.
    if (e == ERROR_ACCESS_DENIED) return last_ = Result::Busy;
    error_ = SystemMessage(e);
    return last_ = Result::Failed;
  }
  mutex_ = h;
  return last_ = Result::Locked;
}

void FolderLock::release() {
  if (mutex_) CloseHandle(mutex_);
  mutex_ = nullptr;
}

std::string FolderLock::BusyMessage(const std::string& folder) {
  return "Another upgrader is already running in " + folder + ". Close it first.";
}

std::string FolderLock::message(const std::string& folder) const {
  if (last_ == Result::Busy) return BusyMessage(folder);
  return "The program folder " + folder + " cannot be locked for this upgrader (" + error_ +
         "). Nothing was done.";
}

}  // namespace upg::win32
