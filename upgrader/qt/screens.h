// Renders the main window (also with its Options menu open), the port
// dialog and the progress window to PNG files, for the documentation (the
// render_screens tool).
#pragma once

#include <string>

namespace upg::qt {

// Returns 0 when the four pictures were written, else 1 (with a message
// on stderr). Needs a QApplication.
int RenderScreens(const std::string& dir);

}  // namespace upg::qt
