/*
 * Creates, appends to, reads and removes files and folders by a name relative to a working folder,
 * refusing "..", ':' and links met on the way. Calls that take such a name first pass it through
 * Resolve, which checks the folders in between; the caller then checks the last element by its
 * attributes, on the open handle, or both. Both reads end in ReadOpen, which owns the handle from
 * there on. Resolve reports into a SafeProblem, whose missing flag lets the Remove calls count an
 * absent entry as done.
 */
#include "upgrader/win32/safe_file.h"

#include <cctype>
#include <random>

#include "upgrader/win32/system_message.h"
#include "wintext/utf16.h"

namespace upg::win32 {
namespace {

using wintext::PathW;  // every path of this file is UTF-8
using wintext::ToUtf8;

// Reads share everything, so they also work while another handle has the file open for writing, as
// the one from CreateWorkingFile does; without FILE_SHARE_WRITE such an open would be a sharing
// violation.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool IsMissing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// Reads the thread's last error, so call it right after the call that failed, before another
// system call such as CloseHandle can replace the code.
SafeProblem LastProblem() {
  const DWORD code = GetLastError();
  return {SystemMessage(code), IsMissing(code)};
}

// The elements of `name`; empty when one is empty, "." or "..".
std::vector<std::string> Elements(const std::string& name) {
  std::vector<std::string> out;
  std::string e;
  // The loop runs one step past the end, so the end of the name closes the last element as a
  // separator does: "a/b" gives "a" and "b". An empty name, a leading or trailing separator and
  // "a//b" each leave an empty element, and the whole name is refused.
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != '/' && name[i] != '\\') {
      e.push_back(name[i]);
      continue;
    }
    // Refusing ':' keeps out drive names such as "C:" and alternate data streams such as
    // "log.txt:x"; '*' and '?' would be wildcards in a search.
    if (e.empty() || e == "." || e == ".." || e.find_first_of(":*?\"<>|") != std::string::npos)
      return {};
    out.push_back(e);
    e.clear();
  }
  return out;
}

// The full path of `name` in `folder`, every folder on the way checked to
// be a real folder; empty (and `problem` set) when one is not.
std::string Resolve(const std::string& folder, const std::string& name, SafeProblem& problem) {
  std::vector<std::string> parts = Elements(name);
  if (parts.empty() || folder.empty()) {
    problem = {"not a name inside the folder in use", false};
    return {};
  }
  std::string path = folder;
  // The last element is left out, because it may not exist yet and each caller has its own rule
  // for it. For "a\b\c.txt" the loop checks a and a\b. The working folder itself is taken as
  // given.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    path += "\\" + parts[i];
    const DWORD a = GetFileAttributesW(PathW(path).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
      problem = LastProblem();
      return {};
    }
    if (!(a & FILE_ATTRIBUTE_DIRECTORY) || (a & FILE_ATTRIBUTE_REPARSE_POINT)) {
      problem = {parts[i] + ": not a real folder", false};
      return {};
    }
  }
  return path + "\\" + parts.back();
}

// Whether the open handle is a plain disk file (no folder, no link, no
// device, no pipe).
bool IsPlainFile(HANDLE h, uint64_t& size, SafeProblem& problem) {
  // Asked of the handle and not of the name, so the answer holds for what was really opened, even
  // if the name has changed hands since.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    problem = {"it is a device or a pipe", false};
    return false;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) {
    problem = LastProblem();
    return false;
  }
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
    problem = {"it is a folder or a link", false};
    return false;
  }
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 5 give 4294967301.
  size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  return true;
}

// Takes over `h` and closes it on success and failure alike, so callers must not use it
// afterwards. `size` is the whole file's size, which may be more than what is returned; a caller
// sees a cut by comparing it with `cap`.
std::optional<std::string> ReadOpen(HANDLE h, uint64_t cap, bool tail, uint64_t& size,
                                    SafeProblem& problem) {
  std::optional<std::string> out;
  if (IsPlainFile(h, size, problem)) {
    LARGE_INTEGER at{};
    // With a size of 10 and a cap of 4, a tail read starts at offset 6 and a plain one at 0. A
    // file no longer than the cap is read from the start either way.
    at.QuadPart = static_cast<LONGLONG>(tail && size > cap ? size - cap : 0);
    std::string buf(static_cast<size_t>(cap < size ? cap : size), '\0');
    DWORD got = 0;
    size_t done = 0;
    bool ok = SetFilePointerEx(h, at, nullptr, FILE_BEGIN) != 0;
    while (ok && done < buf.size()) {
      // ReadFile takes a 32-bit count, so large reads go in pieces of at most 1 GiB.
      const DWORD ask = static_cast<DWORD>(buf.size() - done > (1u << 30) ? (1u << 30) : buf.size() - done);
      ok = ReadFile(h, buf.data() + done, ask, &got, nullptr) != 0;
      // Zero bytes read is the end of the file: it shrank after its size was taken. That is no
      // error, and the buffer is cut to what arrived.
      if (!ok || got == 0) break;
      done += got;
    }
    if (ok) {
      buf.resize(done);
      out = std::move(buf);
    } else {
      // Must come before CloseHandle, which could replace the error code.
      problem = LastProblem();
    }
  }
  CloseHandle(h);
  return out;
}

// Compares byte by byte. The cast keeps bytes of 128 and up, as in UTF-8 names, from reaching
// tolower as negative values, which is undefined.
bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Removes everything inside the real folder `path` but its entry `keep`.
bool EmptyFolder(const std::string& path, std::string& problem, const std::string& keep = {}) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(PathW(path + "\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return true;
  bool ok = true;
  do {
    const std::string n = ToUtf8(fd.cFileName);
    // "." and ".." are listed too; without this skip, ".." would lead the removal into the parent
    // folder.
    if (n == "." || n == ".." || (!keep.empty() && SameNameIgnoringCase(n, keep))) continue;
    const std::string child = path + "\\" + n;
    const DWORD a = fd.dwFileAttributes;
    // DeleteFileW refuses a read-only file, so the attribute is cleared first.
    SetFileAttributesW(PathW(child).c_str(), a & ~FILE_ATTRIBUTE_READONLY);
    if (a & FILE_ATTRIBUTE_DIRECTORY) {
      // Only real folders are entered; a link to a folder is removed by RemoveDirectoryW and its
      // target keeps its contents. `keep` is not passed down, so it protects an entry at the top
      // level only. The first failure ends the loop, and what was removed before it stays removed.
      if (!(a & FILE_ATTRIBUTE_REPARSE_POINT)) ok = EmptyFolder(child, problem);
      if (ok && !RemoveDirectoryW(PathW(child).c_str())) ok = false, problem = n + ": " + SystemMessage(GetLastError());
    } else if (!DeleteFileW(PathW(child).c_str())) {
      ok = false, problem = n + ": " + SystemMessage(GetLastError());
    }
  } while (ok && FindNextFileW(h, &fd));
  FindClose(h);
  return ok;
}

}  // namespace

HANDLE CreateWorkingFile(const std::string& folder, const std::string& name, SafeProblem& problem) {
  const std::string path = Resolve(folder, name, problem);
  if (path.empty()) return INVALID_HANDLE_VALUE;
  const DWORD a = GetFileAttributesW(PathW(path).c_str());
  if (a != INVALID_FILE_ATTRIBUTES) {
    if (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) {
      problem = {"it is a folder, a link or a device", false};
      return INVALID_HANDLE_VALUE;
    }
    // Deleting drops this name only, so a file that shares its data through a hard link is not
    // overwritten. A file that vanished since the check counts as deleted.
    if (!DeleteFileW(PathW(path).c_str()) && !IsMissing(GetLastError())) {
      problem = LastProblem();
      return INVALID_HANDLE_VALUE;
    }
  }
  // CREATE_NEW: whatever took the name in between makes this fail.
  HANDLE h = CreateFileW(PathW(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) problem = LastProblem();
  return h;
}

// Returns the reason for a failure, or an empty string. The name is checked before the open, which
// could otherwise act on a link or device, and the handle again after it, in case the name changed
// in between.
std::string AppendWorkingFile(const std::string& folder, const std::string& name,
                              const std::string& data) {
  SafeProblem problem;
  const std::string path = Resolve(folder, name, problem);
  if (path.empty()) return problem.text;
  const DWORD a = GetFileAttributesW(PathW(path).c_str());
  if (a != INVALID_FILE_ATTRIBUTES &&
      (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)))
    return "it is a folder, a link or a device";
  // FILE_APPEND_DATA alone: every write goes to the end, none can rewrite.
  HANDLE h = CreateFileW(PathW(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastProblem().text;
  uint64_t size = 0;
  std::string why;
  if (!IsPlainFile(h, size, problem)) {
    why = problem.text;
  } else {
    DWORD written = 0;
    // The flush makes success mean that the system was told to put the data on the disk, not just
    // in its cache. A length cut by the 32-bit cast shows up below, as `written` then differs from
    // the full size.
    if (!WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) ||
        !FlushFileBuffers(h))
      why = LastProblem().text;
    else if (written != data.size())
      why = "only part of it could be written";
  }
  CloseHandle(h);
  return why;
}

std::optional<std::string> ReadWorkingFile(const std::string& folder, const std::string& name,
                                           uint64_t cap, bool tail, uint64_t& size,
                                           SafeProblem& problem) {
  size = 0;
  const std::string path = Resolve(folder, name, problem);
  if (path.empty()) return std::nullopt;
  // The flag opens a link itself instead of its target, so IsPlainFile sees the reparse attribute
  // and refuses it.
  HANDLE h = CreateFileW(PathW(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    problem = LastProblem();
    return std::nullopt;
  }
  return ReadOpen(h, cap, tail, size, problem);
}

std::optional<std::string> ReadUserFile(const std::string& path, uint64_t cap, uint64_t& size,
                                        SafeProblem& problem) {
  size = 0;
  // Without the reparse flag the open follows links, and IsPlainFile then judges the target.
  HANDLE h = CreateFileW(PathW(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    problem = LastProblem();
    return std::nullopt;
  }
  return ReadOpen(h, cap, false, size, problem);
}

std::string RemoveWorkingFile(const std::string& folder, const std::string& name) {
  SafeProblem problem;
  const std::string path = Resolve(folder, name, problem);
  // A missing folder on the way means the file cannot be there either, which is the wanted result.
  if (path.empty()) return problem.missing ? std::string() : problem.text;
  const DWORD a = GetFileAttributesW(PathW(path).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return IsMissing(GetLastError()) ? std::string() : LastProblem().text;
  if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) return "it is a folder";
  // A link to a folder carries the directory attribute and needs RemoveDirectoryW, which takes
  // away the link and not its target.
  const BOOL ok = (a & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(PathW(path).c_str()) : DeleteFileW(PathW(path).c_str());
  if (ok || IsMissing(GetLastError())) return {};
  return LastProblem().text;
}

std::optional<std::string> MakeRunFolder(const std::string& folder, const std::string& prefix,
                                         std::string& problem) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix;
    // sizeof counts the closing null, so 1 is taken off: 62 characters to choose from.
    for (int i = 0; i < 6; ++i) name.push_back(kChars[rd() % (sizeof kChars - 1)]);
    if (CreateDirectoryW(PathW(folder + "\\" + name).c_str(), nullptr)) return name;
    // Creating the folder is itself the test for a free name, so two callers cannot both get the
    // same one. Only a taken name is worth another try; other errors would just repeat.
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      problem = LastProblem().text;
      return std::nullopt;
    }
  }
  problem = "no free name";
  return std::nullopt;
}

std::vector<std::string> RunFoldersIn(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> out;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(PathW(folder + "\\" + prefix + "*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    const std::string n = ToUtf8(fd.cFileName);
    const bool realFolder = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                            !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    // The search ignores case and can match short 8.3 names, so the long name is compared again
    // exactly. For the prefix "run-", "run-Ab12Cd" has 4 + 6 bytes and passes, while "run-old" and
    // "RUN-Ab12Cd" do not.
    if (realFolder && n.size() == prefix.size() + 6 && n.compare(0, prefix.size(), prefix) == 0)
      out.push_back(n);
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return out;
}

std::string RemoveWorkingFolder(const std::string& folder, const std::string& name) {
  SafeProblem problem;
  const std::string path = Resolve(folder, name, problem);
  if (path.empty()) return problem.missing ? std::string() : problem.text;
  const DWORD a = GetFileAttributesW(PathW(path).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return IsMissing(GetLastError()) ? std::string() : LastProblem().text;
  if (!(a & FILE_ATTRIBUTE_DIRECTORY) || (a & FILE_ATTRIBUTE_REPARSE_POINT)) return "not a real folder";
  std::string why;
  // RemoveDirectoryW takes only an empty folder, so the contents go first. On a failure the folder
  // stays with whatever is left in it.
  if (!EmptyFolder(path, why)) return why;
  if (!RemoveDirectoryW(PathW(path).c_str()) && !IsMissing(GetLastError())) return LastProblem().text;
  return {};
}

std::string EmptyWorkingFolder(const std::string& folder, const std::string& name,
                               const std::string& keep) {
  SafeProblem problem;
  const std::string path = Resolve(folder, name, problem);
  // Unlike in the Remove calls, a missing folder is an error here, since the folder is meant to
  // remain.
  if (path.empty()) return problem.text;
  const DWORD a = GetFileAttributesW(PathW(path).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return LastProblem().text;
  if (!(a & FILE_ATTRIBUTE_DIRECTORY) || (a & FILE_ATTRIBUTE_REPARSE_POINT)) return "not a real folder";
  std::string why;
  return EmptyFolder(path, why, keep) ? std::string() : why;
}

bool WriteAll(HANDLE h, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const DWORD ask = static_cast<DWORD>(data.size() - done > (1u << 30) ? (1u << 30) : data.size() - done);
    DWORD wrote = 0;
    // A write that succeeds with zero bytes would loop forever, so it counts as a failure. Empty
    // data returns true without a write.
    if (!WriteFile(h, data.data() + done, ask, &wrote, nullptr) || wrote == 0) return false;
    done += wrote;
  }
  return true;
}

}  // namespace upg::win32
