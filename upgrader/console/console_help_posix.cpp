// The console's help in Linux words: `upgrader --console`, the ports/
// links, the signals that stop a run.
#include "upgrader/console/console_args.h"
#include "upgrader/console/console_help.h"

namespace upg::console {

// A const object at namespace scope is private to its source file unless declared extern first, so
// the include of console_help.h is what lets console_help.cpp link to this one. Continuation lines
// of the synopsis are indented 26 columns, the width of "       upgrader --console ", to line up
// under the first option. The single run's stop text breaks after "Ctrl-C," because the shared
// line before it is already 67 characters long and would reach 93 unbroken; the fleet text follows
// only "130 stopped by " and fits on one line.
const SystemHelp kSystemHelp = {
    "Usage: upgrader --console --help | --version\n",
    "       upgrader --console [--port N] [--list FILE] [--yes [--events]] [--folder DIR]\n"
    "                          [--driver FILE] [--verify | --verify-checksum | --no-verify]\n"
    "                          [--no-stay-awake]\n"
    "       upgrader --console --list FILE --yes --ports N,M,... [--report FILE] [--events]\n"
    "                          [--folder DIR] [--driver FILE]\n"
    "                          [--verify | --verify-checksum | --no-verify] [--no-stay-awake]\n"
    "       upgrader --console --list-ports [--events] [--folder DIR]\n"
    "       upgrader --console --history N [--folder DIR]\n",
    "Without a window (no display needed):\n"
    "  --console    run the upgrade on the terminal: start-up as the window\n"
    "               program, then --port, then --list, then \"Upgrade SW\"\n",
    "  --folder DIR keep settings.ini, log.txt and the ports/ links in DIR\n"
    "               (default: the program folder when it can be written, else\n"
    "               $XDG_STATE_HOME/projector-upgrade or\n"
    "               ~/.local/state/projector-upgrade)\n",
    "               run of its own with its folder DIR/fleet/COM<n>\n",
    "  --list-ports list every COM port and the device it opens, and every USB\n"
    "               adapter with no COM number yet with the ln -s line that\n"
    "               gives it one (uses --folder DIR for the ports/ links)\n",
    "Exit status of --console:",
    "Ctrl-C,\nSIGTERM or SIGHUP.\n",
    "Ctrl-C, SIGTERM or SIGHUP.\n",
};

// Where a usage error sends the user for the whole help.
const char* const kHelpCommand = "upgrader --help";

}  // namespace upg::console
