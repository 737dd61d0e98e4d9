// The PC kept awake on Windows: the calling thread's execution state asks
// the system not to sleep (ES_SYSTEM_REQUIRED) until it is set back. The
// state belongs to the thread that set it, so take and release on the
// same thread (the window's).
#pragma once

#include <windows.h>

#include <string>

#include "upgrader/common/sleep_inhibitor.h"

namespace upg::win32 {

// SetThreadExecutionState's shape; tests give their own.
using SetExecutionState = EXECUTION_STATE(WINAPI*)(EXECUTION_STATE);

class ExecutionStateInhibitor : public SleepInhibitor {
 public:
  explicit ExecutionStateInhibitor(SetExecutionState set = SetThreadExecutionState) : set_(set) {}
  ~ExecutionStateInhibitor() override;
  ExecutionStateInhibitor(const ExecutionStateInhibitor&) = delete;
  ExecutionStateInhibitor& operator=(const ExecutionStateInhibitor&) = delete;

 protected:
  std::string acquire(const std::string& why) override;
  void letGo() override;

 private:
  SetExecutionState set_;
};

}  // namespace upg::win32
