#include "upgrader/testing/sim_process.h"

#include <fstream>

namespace upg {

std::string SimToolRun::SuccessLog() {
  return "Command: 0502 0000 fafe \r\n"
         "Response: 0502 0000 fafe \r\n"
         "Command: 0503 0000 fafd ";
}

std::string SimToolRun::FailureLog() {
  return "Command: 0502 0000 fafe \r\n"
         "Response timed out!\r\n";
}

StartResult SimProcessHost::start(const std::string& program,
                                  const std::vector<std::string>& args,
                                  const std::string& workDir) {
  SimToolRun run;
  if (runs_.empty()) {
    run.start = StartResult::FileNotFound;
  } else {
    run = std::move(runs_.front());
    runs_.pop_front();
  }
  SimToolStart s;
  s.program = program;
  s.args = args;
  s.workDir = workDir;
  s.startMs = clock_.tickCount();
  s.result = run.start;
  starts_.push_back(std::move(s));

  if (run.start != StartResult::Started) {
    current_.reset();
    return run.start;
  }
  current_ = std::move(run);
  endNow_ = false;
  exitStatus_.reset();
  // The tool opens its log at once, so an old one is gone from the start.
  if (current_->log) writeLog("");
  return StartResult::Started;
}

bool SimProcessHost::hasEnded() {
  if (!current_) return true;
  SimToolStart& s = starts_.back();
  ++s.polls;
  if (onPoll) onPoll(s);
  uint32_t elapsed = clock_.tickCount() - s.startMs;
  if (!endNow_ && (current_->endless || elapsed < current_->durationMs)) return false;
  if (current_->log) writeLog(*current_->log);
  s.endMs = clock_.tickCount();
  exitStatus_ = current_->exitStatus;
  current_.reset();
  return true;
}

void SimProcessHost::stop() {
  if (!current_) return;
  SimToolStart& s = starts_.back();
  s.endMs = clock_.tickCount();
  s.stopped = true;
  exitStatus_.reset();
  current_.reset();
}

void SimProcessHost::writeLog(const std::string& content) {
  const std::string& dir = starts_.back().workDir;
  std::ofstream out(dir + "/log.txt", std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace upg
