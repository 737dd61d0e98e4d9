/*
 * Builds the console's help from wording both systems share and the pieces of kSystemHelp that
 * differ. The synopsis is offered as a pointer of its own, the options text is put together on
 * each call, and the usage text joins first line, synopsis and options. Nothing is printed here:
 * for --help, CommandLineStatus writes the usage text to io.out.
 */
#include "upgrader/console/console_args.h"
#include "upgrader/console/console_help.h"

namespace upg::console {

// Read at start-up from an object defined in another source file. The order holds because
// kSystemHelp has only addresses of string literals, so it is set before initializers that run
// code; a field computed at run time would lose that.
const char* const kConsoleSynopsis = kSystemHelp.synopsis;

// The system's pieces join in mid-sentence: fleetFolder goes on from "each a console", and
// consoleStatus ends without a newline because " 0 upgrade complete" follows on its line. Option
// descriptions start after 15 columns, which the pieces have to match.
std::string ConsoleOptionsHelp() {
  const SystemHelp& h = kSystemHelp;
  // Starting from a std::string makes the + chain concatenate, since two char pointers cannot be
  // added; its newline sets the options off from the synopsis.
  return std::string("\n") + h.window +
         "  --port N     use COM port N (1 to 255), as OK in the port dialog\n"
         "               (remembered)\n"
         "  --list FILE  use the upgrade list FILE, as \"Open File\" (remembered)\n"
         "  --yes        answer Yes to the upgrade question instead of asking\n"
         "  --events     write what happens as JSON lines on stdout, one event a\n"
         "               line, instead of the text (needs --yes; a fleet run writes\n"
         "               one stream, each event with its \"port\"; with --list-ports\n"
         "               one event per port)\n" +
         h.folderDefault +
         "  --verify     have the scaler burn verified by reading the flash back and\n"
         "               comparing every byte (remembered, as \"Verify burn by\n"
         "               reading back\" in the window)\n"
         "  --verify-checksum\n"
         "               have the scaler burn verified by checksum, one per KiB: quick,\n"
         "               but misses errors that keep a sum (remembered, as \"Verify\n"
         "               burn by checksum (quick)\" in the window)\n"
         "  --no-verify  burn without a verification (remembered)\n"
         "  --no-stay-awake\n"
         "               let the PC sleep during the upgrade (by default the system\n"
         "               is asked to stay awake until the upgrade ends)\n"
         "Several projectors at once (a fleet run, needs --list and --yes):\n"
         "  --port N --port M ...  or  --ports N,M,...\n"
         "               one complete upgrade per port, side by side, each a console\n" +
         h.fleetFolder +
         "               (each port once)\n"
         "  --report FILE  write each port's outcome to FILE as JSON (\"running\"\n"
         "               from the start, the outcome at the end)\n"
         "Which port is which:\n" +
         h.listPorts +
         "What was upgraded:\n"
         "  --history N  print the last N upgrades recorded in history.jsonl in the\n"
         "               folder in use (--folder DIR): when, which port, device and\n"
         "               model, the images, the outcome and its error\n" +
         h.consoleStatus +
         " 0 upgrade complete, 1 internal error, 2 usage\n"
         "error, 3 \"Upgrade SW\" not available (no valid list, port missing or busy,\n"
         "projector check failed, wrong model), another upgrader uses the folder in\n"
         "use, or there is no folder to keep settings.ini and log.txt in; 4 the\n"
         "upgrade question was answered No, 5 upgrade failed, 130 stopped by " +
         h.stopped +
         "Exit status of a fleet run: 0 every port upgraded, 1 internal error, 2 usage\n"
         "error, 3 nothing started (the list is not valid, the folder in use is taken\n"
         "or missing), 5 one or more ports not upgraded (each named with its reason),\n"
         "130 stopped by " +
         h.fleetStopped;
}

std::string ConsoleUsage() { return std::string(kSystemHelp.usage) + kConsoleSynopsis + ConsoleOptionsHelp(); }

}  // namespace upg::console
