// Starting the ISP tool on Linux: fork and exec of an absolute program path
// with an argument vector (no shell, no PATH search), in a given working
// directory, with the child's standard output and standard error sent into
// one pipe that the front end can show. The tool is tied to the upgrader's
// life: it is killed when the upgrader ends in any way, SIGKILL included.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "upgrader/common/host.h"

namespace upg {

class PosixProcessHost : public ProcessHost {
 public:
  PosixProcessHost();
  ~PosixProcessHost() override;
  PosixProcessHost(const PosixProcessHost&) = delete;
  PosixProcessHost& operator=(const PosixProcessHost&) = delete;

  // Starts `program` with argv[0] = program followed by `args`, in `workDir`.
  // The child gets /dev/null as standard input, the output pipe as standard
  // output and standard error, and no other descriptor of ours.
  //   FileNotFound: the program file does not exist.
  //   NoResources:  the system lacked processes or memory (EAGAIN, ENOMEM).
  //   Other:        anything else: a relative path, not executable, the
  //                 working directory missing, a tool still running, a
  //                 call from any thread but the main one (the tool's
  //                 death signal follows the thread that started it).
  StartResult start(const std::string& program, const std::vector<std::string>& args,
                    const std::string& workDir) override;

  // Reaps the child without waiting; true once it has ended (and when none
  // was started). Also moves pending output into the host's own buffer so
  // a chatty child never blocks on a full pipe while nobody reads it.
  bool hasEnded() override;

  // The exit status of the last run when it ended by itself (not by a signal).
  std::optional<int> exitStatus() override;

  // SIGTERM, then up to kStopGraceMs for the tool to end through its own
  // stop path (it writes its log out), then SIGKILL; reaps it.
  void stop() override;
  static constexpr int kStopGraceMs = 10000;

  // Read end of the output pipe: non-blocking, close-on-exec, the same
  // descriptor for the host's whole life (all runs write into it), so a
  // front end can watch it once. -1 if the pipe could not be made.
  int outputFd() const { return outRead_; }

  // Everything the child wrote that has not been taken yet. Never blocks.
  // hasEnded() may already have moved pending output out of the pipe, so a
  // reader woken by outputFd() alone can miss it: drain after hasEnded too.
  std::string drainOutput();
  std::string takeOutput() override { return drainOutput(); }

  // The last started child's wait status once it has ended, else -1.
  int waitStatus() const { return waitStatus_; }
  pid_t pid() const { return pid_; }

  // Output kept when nobody drains it is capped; the oldest part is dropped.
  static constexpr size_t kMaxBufferedOutput = 1 << 20;

 private:
  void pullOutput();

  pid_t pid_ = -1;
  bool running_ = false;
  int waitStatus_ = -1;
  int outRead_ = -1;
  int outWrite_ = -1;
  std::string buffered_;
};

}  // namespace upg
