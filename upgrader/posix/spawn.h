// Starting a program on Linux for the upgrader's two children, the ISP tool
// (process_host.h) and a fleet's port run: fork and exec of an absolute
// path with an argument vector (no shell, no PATH search), in a working
// folder, with /dev/null as standard input, one descriptor for standard
// output and errors, no other descriptor of ours, default signals, and a
// death signal that ends the child with the thread that started it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace upg {

struct SpawnPlan {
  std::string program;            // an absolute path
  std::vector<std::string> args;  // after argv[0], which is `program`
  std::string workDir;            // empty: the caller's own
  int outFd = -1;                 // standard output and errors; -1: /dev/null
  // Sent to the child when the starting thread ends, however it ends: the
  // tool gets SIGKILL, a fleet's run SIGTERM so that it can stop its own
  // tool and record the stop.
  int deathSignal = 0;
  bool ownGroup = false;  // a process group of its own (a terminal's Ctrl-C passes it by)
};

// The child, or the errno of the step that failed (the child is reaped
// then). The death signal and the parent are checked in the child before
// it execs: a parent that died before the request took hold starts no
// child. Only the main thread, which lives as long as the process, may
// start one (EPERM otherwise).
struct Spawned {
  pid_t pid = -1;
  int error = 0;
};
Spawned Spawn(const SpawnPlan& plan);

}  // namespace upg
