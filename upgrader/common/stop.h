// The unwinding of an upgrade that the user stopped, and the one trap that
// passes a failing step over.
#pragma once

namespace upg {

// Delay throws this once a stop has been asked for during an upgrade. It is
// no std::exception on purpose, so the error traps of the routines on the
// way (which catch std::exception) let it through to the handler that
// started the upgrade.
struct UpgradeStopped {};

// Runs `step`; if it fails, the failure is passed over and the caller goes
// on with its next step. A stop still goes through.
template <typename Step>
void PassOver(Step&& step) {
  try {
    step();
  } catch (const UpgradeStopped&) {
    throw;
  } catch (...) {
  }
}

}  // namespace upg
