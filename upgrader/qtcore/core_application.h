// The QtCore application object of a run without windows (the console,
// the fleet): Qt's event loop and its D-Bus connections need one.
#pragma once

#include <QCoreApplication>

#include <memory>

namespace upg::qt {

// A new application object when the program has none yet, else null (the
// existing one serves). No display, no platform plugin.
std::unique_ptr<QCoreApplication> OwnCoreApplication();

}  // namespace upg::qt
