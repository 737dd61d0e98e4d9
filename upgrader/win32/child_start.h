// The start the two programs started on Windows share, the ISP tool
// (process_host.h) and a fleet's port run: the program's file, its command
// line, a standard input on NUL, output on a pipe that only it inherits, a
// job that ends it. Each keeps its own creation flags.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace upg::win32 {

// The file a program named by `path` is: a name without an extension is the
// .exe of that name, as the system's own search takes it (CreateProcess
// adds nothing to a full path).
std::string ProgramImage(const std::string& path);

// One argument as the C runtime's command-line parser reads it back: as it
// is when it holds no blank, tab or quote and is not empty, else in quotes
// with its quotes and the backslashes before them escaped.
std::string QuoteArgument(const std::string& arg);
// The command line of `program` with `args`, each quoted as above.
std::string CommandLine(const std::string& program, const std::vector<std::string>& args);
// A job object that ends everything in it when its last handle closes;
// null when it cannot be made.
HANDLE KillOnCloseJob();
// Appends what waits in `pipe` to `into` without blocking; false when the
// pipe is broken (every writer has gone).
bool DrainPipe(HANDLE pipe, std::string& into);

// A program started in `job` before it runs a single instruction: by its
// full path `image` (never one found on the search path or in the current
// folder), with `args` quoted into its command line, in `workDir` (empty:
// ours), its standard input on NUL, its output and errors on a new pipe
// of `pipeBytes` (0: the system's size) that is the only handle of ours it
// inherits. `flags` are the caller's own creation flags; the start adds
// CREATE_SUSPENDED and EXTENDED_STARTUPINFO_PRESENT. A program that cannot
// be put in the job is ended and not let run.
struct ChildStart {
  enum class Step { Pipe, Start, Job };
  bool started = false;
  Step failed = Step::Start;  // where it failed, when not started
  DWORD error = 0;            // the system's error of that step
  HANDLE process = nullptr;
  DWORD processId = 0;
  HANDLE output = nullptr;  // the read end of its output pipe
};
ChildStart StartInJob(HANDLE job, const std::string& image, const std::vector<std::string>& args,
                      const std::string& workDir, DWORD flags, DWORD pipeBytes);

}  // namespace upg::win32
