// A scripted stand-in for the ISP tool in the simulation host. Each start
// takes the next scripted run: it either fails with a start reason, or
// "runs" for a virtual duration on the host's clock and, like the real tool,
// creates log.txt afresh in its working directory and leaves the scripted
// content there when it ends.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "upgrader/common/host.h"

namespace upg {

// A piece of the tool's console output, printed `atMs` after its start.
struct SimToolText {
  uint32_t atMs = 0;
  std::string text;
};

struct SimToolRun {
  // Any trailing values may be left out: they keep their defaults.
  SimToolRun(StartResult start = StartResult::Started, uint32_t durationMs = 1000,
             bool endless = false, std::optional<std::string> log = std::nullopt, int exitStatus = 0,
             std::vector<SimToolText> output = {})
      : start(start), durationMs(durationMs), endless(endless), log(std::move(log)),
        exitStatus(exitStatus), output(std::move(output)) {}

  StartResult start = StartResult::Started;
  uint32_t durationMs = 1000;        // virtual run time
  bool endless = false;              // never ends (durationMs is ignored)
  std::optional<std::string> log;    // log.txt content; none: the tool writes no log
  int exitStatus = 0;                // the status it ends with
  std::vector<SimToolText> output;   // what it prints, in time order; the rest comes out as it ends

  // The closing-command line that a fully successful run ends its log with.
  static std::string SuccessLog();
  // A log of a run that lost the device: no closing line at its end.
  static std::string FailureLog();
};

// The console output of a tool run that loads a driver of `driverBytes`
// and burns an image of `imageBytes`, as the real tool prints it: one dot
// per KiB of each, `driverMsPerKiB` and `burnMsPerKiB` apart, the burn
// starting `gapMs` after the driver's "Done!". `endMs` gets the time of
// its last words ("Connection closed.").
std::vector<SimToolText> BurnOutput(uint64_t driverBytes, uint64_t imageBytes,
                                    uint32_t driverMsPerKiB, uint32_t burnMsPerKiB,
                                    uint32_t gapMs, uint32_t* endMs = nullptr);

struct SimToolStart {
  std::string program;
  std::vector<std::string> args;
  std::string workDir;
  uint32_t startMs = 0;          // virtual time of the start
  StartResult result = StartResult::Started;
  std::optional<uint32_t> endMs;  // when hasEnded first answered true
  int polls = 0;                  // hasEnded calls while it ran
  bool stopped = false;           // ended by stop()
};

class SimProcessHost : public ProcessHost {
 public:
  // `clock` gives the virtual time (tickCount of the simulation host).
  explicit SimProcessHost(EventLoop& clock) : clock_(clock) {}

  // Runs taken in order by the coming starts. When the script is used up, a
  // start fails with FileNotFound, as when no tool is installed.
  void script(std::vector<SimToolRun> runs) { runs_.assign(runs.begin(), runs.end()); }
  void add(SimToolRun run) { runs_.push_back(std::move(run)); }

  // Called on every hasEnded while a run is going on, before it answers, so
  // a test can look at the windows while the tool "runs".
  std::function<void(const SimToolStart&)> onPoll;

  const std::vector<SimToolStart>& starts() const { return starts_; }

  // Ends the running tool (an endless one too) at the next hasEnded.
  void endNow() { endNow_ = true; }

  StartResult start(const std::string& program, const std::vector<std::string>& args,
                    const std::string& workDir) override;
  bool hasEnded() override;
  std::optional<int> exitStatus() override { return exitStatus_; }
  // Ends the running tool at once; it leaves the log it has so far (empty).
  void stop() override;
  // The scripted output printed by now.
  std::string takeOutput() override;

 private:
  void writeLog(const std::string& content);

  EventLoop& clock_;
  std::deque<SimToolRun> runs_;
  std::vector<SimToolStart> starts_;
  std::optional<SimToolRun> current_;
  bool endNow_ = false;
  std::optional<int> exitStatus_;
  size_t printed_ = 0;  // pieces of the running tool's output taken so far
  std::string left_;    // what an ended run printed last, not yet taken
};

}  // namespace upg
