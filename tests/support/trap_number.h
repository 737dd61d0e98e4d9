// The error number of the trap a call raised (0 when it raised none): what
// the window program's error trap would see of a serial control's error.
#pragma once

#include <functional>

#include "upgrader/common/host.h"

namespace testsupport {

inline int TrapNumber(const std::function<void()>& f) {
  try {
    f();
  } catch (const upg::TrapError& e) {
    return e.number;
  }
  return 0;
}

}  // namespace testsupport
