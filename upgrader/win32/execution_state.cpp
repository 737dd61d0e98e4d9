#include "upgrader/win32/execution_state.h"

namespace upg::win32 {

ExecutionStateInhibitor::~ExecutionStateInhibitor() {
  if (held()) letGo();
}

// The system keeps no reason with the request; `why` is for logind.
std::string ExecutionStateInhibitor::acquire(const std::string&) {
  // ES_CONTINUOUS: the state holds until it is set again, not only for
  // this call's idle timer reset.
  if (set_(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) == 0)
    return "the system did not take the request to stay awake";
  return {};
}

void ExecutionStateInhibitor::letGo() { set_(ES_CONTINUOUS); }

}  // namespace upg::win32
