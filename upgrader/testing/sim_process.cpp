/*
 * Plays scripted tool runs against the host's virtual clock. A start takes the front run off the
 * queue, records the attempt in starts_ and, if the run is to start, makes it current_. hasEnded
 * then decides by elapsed time or endNow_ whether it is over, while takeOutput hands out the
 * pieces that are due. Both measure from starts_.back(), the current run's record, because every
 * start, failed or not, appends one.
 */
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

std::vector<SimToolText> BurnOutput(uint64_t driverBytes, uint64_t imageBytes,
                                    uint32_t driverMsPerKiB, uint32_t burnMsPerKiB,
                                    uint32_t gapMs, uint32_t* endMs) {
  std::vector<SimToolText> out;
  uint32_t t = 0;
  out.push_back({t, "Serial port opened...\n"});
  out.push_back({t, "RAW mode detected.\n"});
  out.push_back({t, "\nLoading driver to SRAM."});
  // The first 2048 bytes give no dot: a driver of 34816 bytes prints 32. Time moves on after each
  // dot, so at 40 ms a dot "Done!" comes at 1280.
  for (uint64_t p = 2048; p < driverBytes; p += 1024, t += driverMsPerKiB) out.push_back({t, "."});
  out.push_back({t, "Done!"});
  t += gapMs;
  out.push_back({t, "\nBurning flash."});
  // A part of a KiB counts as a whole one: 1025 bytes print two dots.
  for (uint64_t p = 0; p < imageBytes; p += 1024, t += burnMsPerKiB) out.push_back({t, "."});
  out.push_back({t, "Done!\n"});
  out.push_back({t, "Connection closed.\n"});
  if (endMs) *endMs = t;
  return out;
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
  printed_ = 0;
  // An endNow() called before this start does not carry over to the new run.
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
  // Runs before the clock and endNow_ are read, so a callback that calls endNow() ends the run in
  // this same poll.
  if (onPoll) onPoll(s);
  uint32_t elapsed = clock_.tickCount() - s.startMs;
  if (!endNow_ && (current_->endless || elapsed < current_->durationMs)) return false;
  if (current_->log) writeLog(*current_->log);
  // Whatever it had still to say comes out as it ends.
  for (size_t i = printed_; i < current_->output.size(); ++i) left_ += current_->output[i].text;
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
  // A stopped run has no exit status, and its output not yet taken is dropped.
  exitStatus_.reset();
  current_.reset();
}

std::string SimProcessHost::takeOutput() {
  std::string out;
  out.swap(left_);
  if (!current_) return out;
  const uint32_t elapsed = clock_.tickCount() - starts_.back().startMs;
  const std::vector<SimToolText>& script = current_->output;
  while (printed_ < script.size() && script[printed_].atMs <= elapsed) out += script[printed_++].text;
  return out;
}

void SimProcessHost::writeLog(const std::string& content) {
  const std::string& dir = starts_.back().workDir;
  std::ofstream out(dir + "/log.txt", std::ios::binary | std::ios::trunc);
  out << content;
}

// Without joinsArguments no argument is refused; with it, {"-p", "a b", "c d"} gives "a b", the
// first with a blank.
std::string SimProcessHost::unpassableArgument(const std::vector<std::string>& args) {
  if (!joinsArguments) return {};
  for (const std::string& a : args)
    if (a.empty() || a.find_first_of(" \t\"") != std::string::npos) return a;
  return {};
}

}  // namespace upg
