// The windowed upgrader: the Qt application, one upgrader per program
// folder, and the front end's main window until the program ends.
#pragma once

namespace upg::qt {

// Runs the window program with main()'s arguments (the options are already
// checked); returns the process's exit status.
int RunWindowProgram(int argc, char** argv);

}  // namespace upg::qt
