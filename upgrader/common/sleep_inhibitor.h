// Keeping the PC awake while an upgrade runs. A burn of 20 to 40 minutes
// that the system's sleep cuts short leaves the projector half programmed,
// so the front ends hold a StayAwake around the upgrade (the window's
// "Upgrade SW", the console's upgrade, a fleet once for all its ports). The
// hosts ask the system in its own way; the upgrade never depends on the
// answer.
#pragma once

#include <string>

namespace upg {

class SleepInhibitor {
 public:
  virtual ~SleepInhibitor() = default;

  // Asks the system not to sleep until the matching release(). Empty when
  // it agreed, else why not. Takes nest: only the first asks the system,
  // only the last release lets it sleep again.
  std::string take(const std::string& why) {
    if (holds_ > 0) {
      ++holds_;
      return {};
    }
    std::string problem = acquire(why);
    if (problem.empty()) holds_ = 1;
    return problem;
  }

  // Ends one take; nothing when none is held.
  void release() {
    if (holds_ == 0) return;
    if (--holds_ == 0) letGo();
  }

  bool held() const { return holds_ > 0; }

 protected:
  // The system's own request and its end; acquire() gives the reason of a
  // refusal, letGo() is called once for every acquire() that succeeded.
  virtual std::string acquire(const std::string& why) = 0;
  virtual void letGo() = 0;

 private:
  int holds_ = 0;
};

// One take of `inhibitor` (none when null) for the guard's lifetime:
// released at every end, an exception or a stop included.
class StayAwake {
 public:
  StayAwake(SleepInhibitor* inhibitor, const std::string& why) : inhibitor_(inhibitor) {
    if (!inhibitor_) return;
    problem_ = inhibitor_->take(why);
    if (!problem_.empty()) inhibitor_ = nullptr;
  }
  ~StayAwake() {
    if (inhibitor_) inhibitor_->release();
  }
  StayAwake(const StayAwake&) = delete;
  StayAwake& operator=(const StayAwake&) = delete;

  // Why the system was not asked or refused; empty when it stays awake
  // (or no inhibitor was given).
  const std::string& problem() const { return problem_; }

 private:
  SleepInhibitor* inhibitor_;
  std::string problem_;
};

}  // namespace upg
