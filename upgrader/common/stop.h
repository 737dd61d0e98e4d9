// The unwinding of an upgrade that the user stopped: Delay throws this once
// App::RequestStop has been called during an upgrade. It is no
// std::exception on purpose, so the error traps of the routines on the way
// (which catch std::exception) let it through to the handler that started
// the upgrade.
#pragma once

namespace upg {

struct UpgradeStopped {};

}  // namespace upg
