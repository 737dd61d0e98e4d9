// The console's help in Windows words: upgrader-console, folders with
// backslashes, the console's own stop keys.
#include "upgrader/console/console_args.h"
#include "upgrader/console/console_help.h"

namespace upg::console {

// The nine strings are matched to SystemHelp's fields by position alone. All have the same type,
// so two swapped entries still compile and print under the wrong heading, and one left out shifts
// those after it and leaves the last field null, which must not be appended to a std::string. A
// new field therefore needs its entry at the same place in both systems' tables. Backslashes are
// written double: %LOCALAPPDATA%\\projector-upgrade prints with one. The synopsis continues at
// column 24 here, as the command name is shorter.
const SystemHelp kSystemHelp = {
    "Usage: upgrader-console --help | --version\n",
    "       upgrader-console [--port N] [--list FILE] [--yes [--events]] [--folder DIR]\n"
    "                        [--driver FILE] [--verify | --verify-checksum | --no-verify]\n"
    "                        [--no-stay-awake]\n"
    "       upgrader-console --list FILE --yes --ports N,M,... [--report FILE] [--events]\n"
    "                        [--folder DIR] [--driver FILE]\n"
    "                        [--verify | --verify-checksum | --no-verify] [--no-stay-awake]\n"
    "       upgrader-console --list-ports [--events] [--folder DIR]\n"
    "       upgrader-console --history N [--folder DIR]\n",
    "Without a window:\n"
    "  --console    (may be left out) run the upgrade on the console: start-up\n"
    "               as the window program, then --port, then --list, then\n"
    "               \"Upgrade SW\"\n",
    "  --folder DIR keep settings.ini and log.txt in DIR\n"
    "               (default: the program folder when it can be written, else\n"
    "               %LOCALAPPDATA%\\projector-upgrade)\n",
    "               run of its own with its folder DIR\\fleet\\port-COM<n>\n",
    "  --list-ports list every COM port the system knows and the device it\n"
    "               opens\n",
    "Exit status of a console run:",
    "Ctrl+C,\nCtrl+Break or the console window closed.\n",
    "Ctrl+C, Ctrl+Break or the console window closed.\n",
};

// Where a usage error sends the user for the whole help.
const char* const kHelpCommand = "upgrader-console --help";

}  // namespace upg::console
