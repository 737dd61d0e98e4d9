// What can stand at a working file's name instead of a regular file: a
// FIFO, a symbolic link to a file outside the folder, a folder, a device.
// The table tests put each in place and check afterwards that it is still
// there as it was and that the link's target kept its bytes.
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testsupport {

enum class OddKind { Fifo, Symlink, Folder, Device };

inline const std::vector<OddKind>& OddKinds() {
  static const std::vector<OddKind> kinds = {OddKind::Fifo, OddKind::Symlink, OddKind::Folder,
                                             OddKind::Device};
  return kinds;
}

inline const char* OddName(OddKind k) {
  switch (k) {
    case OddKind::Fifo: return "a FIFO";
    case OddKind::Symlink: return "a link to a file outside";
    case OddKind::Folder: return "a folder";
    case OddKind::Device: return "a device";
  }
  return "?";
}

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Puts `kind` at `path`; a link points at `target`, a folder holds one
// file. The device is the null device's twin (root may make it; false
// when it cannot be made).
inline bool MakeOdd(OddKind kind, const std::string& path, const std::string& target) {
  namespace fs = std::filesystem;
  switch (kind) {
    case OddKind::Fifo: return ::mkfifo(path.c_str(), 0600) == 0;
    case OddKind::Symlink: fs::create_symlink(target, path); return true;
    case OddKind::Folder:
      fs::create_directory(path);
      std::ofstream(path + "/inside.txt") << "inside";
      return true;
    case OddKind::Device: return ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  }
  return false;
}

// Whether `kind` still stands at `path` as MakeOdd left it.
inline bool StillThere(OddKind kind, const std::string& path, const std::string& target) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(path, ec);
  switch (kind) {
    case OddKind::Fifo: return st.type() == fs::file_type::fifo;
    case OddKind::Symlink: return st.type() == fs::file_type::symlink && fs::read_symlink(path, ec) == target;
    case OddKind::Folder: return st.type() == fs::file_type::directory && Slurp(path + "/inside.txt") == "inside";
    case OddKind::Device: return st.type() == fs::file_type::character;
  }
  return false;
}

}  // namespace testsupport
