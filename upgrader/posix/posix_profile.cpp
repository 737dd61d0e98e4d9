// settings.ini in a file of our own: the file part around the text work of
// profile_text.h. The file is reached through safe_file.h: at most
// kProfileFileMax bytes of a regular file are read, never waiting, and a
// write replaces the file through a new file and a rename.
#include "upgrader/common/profile.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "upgrader/common/profile_text.h"
#include "upgrader/posix/safe_file.h"

namespace upg {
namespace {

// Reads at most `cap` bytes of the settings file; nullopt when there is no
// regular file at the path (a FIFO or a device is never opened).
std::optional<std::string> ReadCapped(const std::string& file, std::size_t cap, bool& whole) {
  FileProblem problem;
  return ReadRegularFile(file, cap, whole, problem);
}

}  // namespace

std::string GetProfileString(const std::string& section, const std::string& key,
                             const std::string& def, const std::string& file) {
  bool whole = false;
  std::optional<std::string> buf = ReadCapped(file, kProfileFileMax, whole);
  if (!buf) return CutProfileValue(def);
  return ProfileValue(*buf, section, key, def);
}

bool WriteProfileString(const std::string& section, const std::string& key,
                        const std::string& value, const std::string& file) {
  if (!ProfileWriteAllowed(section, key, value)) return false;  // the file is not even read
  std::string buf;
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return false;  // never written through nor replaced
    bool whole = false;
    std::optional<std::string> read = ReadCapped(file, kProfileFileMax, whole);
    if (!read || !whole) return false;  // unreadable, or too large to rewrite safely
    buf = std::move(*read);
  } else if (errno != ENOENT) {
    return false;
  }
  std::optional<std::string> out = ProfileTextWithValue(buf, section, key, value);
  return out && ReplaceFileAtomically(file, *out);
}

}  // namespace upg
