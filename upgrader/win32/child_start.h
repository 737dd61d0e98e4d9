// What the two programs started on Windows share, the ISP tool (process_host.h)
// and a fleet's port run: the program's file, its command line, a standard
// input on NUL, output on a pipe that only it inherits, a job that ends it.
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
// An inheritable handle on the NUL device: a started program's standard input.
HANDLE NulInput();
// The start-up attributes that let a started program inherit `handles` and
// no other inheritable handle of ours (a serial port above all). Null when
// they cannot be made.
LPPROC_THREAD_ATTRIBUTE_LIST InheritOnly(HANDLE* handles, size_t count, std::vector<char>& storage);
// The start-up of a program whose standard input is `input` and whose
// output and errors go to `output`, inheriting what `attributes` allow.
STARTUPINFOEXW PipedStartup(HANDLE input, HANDLE output, LPPROC_THREAD_ATTRIBUTE_LIST attributes);
// A job object that ends everything in it when its last handle closes;
// null when it cannot be made.
HANDLE KillOnCloseJob();
// Appends what waits in `pipe` to `into` without blocking; false when the
// pipe is broken (every writer has gone).
bool DrainPipe(HANDLE pipe, std::string& into);

}  // namespace upg::win32
