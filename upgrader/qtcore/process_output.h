// The ISP tool's console output while it runs (QtCore only): a process host
// that hands start and hasEnded to the real one and feeds what the tool
// writes to a sink as it arrives, read from the host's pipe whenever the
// event loop runs.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "upgrader/common/host.h"

class QSocketNotifier;

namespace upg::qt {

// Where the real host exposes the tool's output: the read end of its pipe
// (or -1) and a non-blocking read of what is waiting.
struct OutputPipe {
  std::function<int()> fd;
  std::function<std::string()> drain;
};

class FeedingProcessHost : public ProcessHost {
 public:
  FeedingProcessHost(ProcessHost& inner, OutputPipe pipe);
  ~FeedingProcessHost() override;

  StartResult start(const std::string& program, const std::vector<std::string>& args,
                    const std::string& workDir) override;
  bool hasEnded() override;
  std::optional<int> exitStatus() override { return inner_.exitStatus(); }
  void stop() override;
  // What the tool wrote since the last call: the same text that onOutput
  // got (or gets now), so neither reader loses any of it.
  std::string takeOutput() override;

  // Output kept for takeOutput when nobody takes it is capped; the oldest
  // part is dropped.
  static constexpr size_t kMaxKeptOutput = 1 << 20;

  std::function<void()> onStarted;                   // a run began
  std::function<void(const std::string&)> onOutput;  // text the tool wrote
  std::function<void()> onEnded;                     // the run is over, output drained

 private:
  void feed();
  bool pull();
  void stopWatching();

  ProcessHost& inner_;
  OutputPipe pipe_;
  std::unique_ptr<QSocketNotifier> notifier_;
  bool running_ = false;
  std::string kept_;  // fed to onOutput, not yet taken
};

// Console text as a plain text view shows it: CR LF and a lone CR become
// line feeds, other control bytes except tab are dropped.
std::string ConsoleText(const std::string& raw);

}  // namespace upg::qt
