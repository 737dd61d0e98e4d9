#include "upgrader/posix/folder_in_use.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "upgrader/posix/posix_file_system.h"

namespace upg {

namespace {

const char* RealEnv(const char* name) { return std::getenv(name); }

// The per-user state folder, or empty when neither variable names a home.
std::string UserStateFolder(const char* (*env)(const char*)) {
  const char* state = env("XDG_STATE_HOME");
  // A relative value is passed over, so the choice does not depend on the current directory.
  if (state && state[0] == '/') return std::string(state) + "/" + kUserFolderName;
  const char* home = env("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.local/state/" + kUserFolderName;
  return {};
}

// mkdir -p with the user's own permissions for what it creates.
std::string MakeFolders(const std::string& path) {
  // For "/a/b" this makes "/a", then "/a/b"; starting at 1 skips the root.
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    const std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return std::strerror(errno);
  }
  // mkdir also gives EEXIST for a plain file, so the end result is checked.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "not a folder";
  return {};
}

}  // namespace

FolderInUse ChooseFolderInUse(const std::string& programFolder, const char* (*env)(const char*)) {
  PosixFileSystem fs;
  const std::string programProblem = fs.writeProblem(programFolder);
  if (programProblem.empty()) return {programFolder, {}};

  const std::string mine = UserStateFolder(env ? env : RealEnv);
  if (mine.empty())
    return {{}, "the program folder cannot be written (" + programProblem + ") and no home folder is set"};
  if (std::string problem = MakeFolders(mine); !problem.empty())
    return {{}, mine + " cannot be created (" + problem + ")"};
  return {mine, {}};
}

std::string NameFolderInUse(const std::string& programFolder, const char* (*env)(const char*)) {
  if (::access(programFolder.c_str(), W_OK | X_OK) == 0) return programFolder;
  return UserStateFolder(env ? env : RealEnv);
}

}  // namespace upg
