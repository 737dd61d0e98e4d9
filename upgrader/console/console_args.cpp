#include "upgrader/console/console_args.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "upgrader/common/port_number.h"

namespace upg::console {

const char* const kConsoleOptionsHelp =
    "\n"
    "Without a window (no display needed):\n"
    "  --console    run the upgrade on the terminal: start-up as the window\n"
    "               program, then --port, then --list, then \"Upgrade SW\"\n"
    "  --port N     use COM port N (1 to 255), as OK in the port dialog\n"
    "               (remembered)\n"
    "  --list FILE  use the upgrade list FILE, as \"Open File\" (remembered)\n"
    "  --yes        answer Yes to the upgrade question instead of asking\n"
    "  --events     write what happens as JSON lines on stdout, one event a\n"
    "               line, instead of the text (needs --yes; a fleet run writes\n"
    "               one stream, each event with its \"port\"; with --list-ports\n"
    "               one event per port)\n"
    "  --folder DIR keep settings.ini, log.txt and the ports/ links in DIR\n"
    "               (default: the program folder when it can be written, else\n"
#ifdef _WIN32
    "               %LOCALAPPDATA%\\projector-upgrade)\n"
#else
    "               $XDG_STATE_HOME/projector-upgrade or\n"
    "               ~/.local/state/projector-upgrade)\n"
#endif
    "  --driver FILE\n"
    "               give vt5280isp FILE as the flash driver (default: the one in\n"
    "               the folder in use, else the program folder's)\n"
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
    "               one complete upgrade per port, side by side, each a console\n"
    "               run of its own with its folder DIR/fleet/COM<n>\n"
    "               (each port once)\n"
    "  --report FILE  write each port's outcome to FILE as JSON (\"running\"\n"
    "               from the start, the outcome at the end)\n"
    "Which port is which:\n"
    "  --list-ports list every COM port and the device it opens, and every USB\n"
    "               adapter with no COM number yet with the ln -s line that\n"
    "               gives it one (uses --folder DIR for the ports/ links)\n"
    "What was upgraded:\n"
    "  --history N  print the last N upgrades recorded in history.jsonl in the\n"
    "               folder in use (--folder DIR): when, which port, device and\n"
    "               model, the images, the outcome and its error\n"
    "Exit status of --console: 0 upgrade complete, 1 internal error, 2 usage\n"
    "error, 3 \"Upgrade SW\" not available (no valid list, port missing or busy,\n"
    "projector check failed, wrong model), another upgrader uses the folder in\n"
    "use, or there is no folder to keep settings.ini and log.txt in; 4 the\n"
#ifdef _WIN32
    "upgrade question was answered No, 5 upgrade failed, 130 stopped by Ctrl+C,\n"
    "Ctrl+Break or the console window closed.\n"
#else
    "upgrade question was answered No, 5 upgrade failed, 130 stopped by Ctrl-C,\n"
    "SIGTERM or SIGHUP.\n"
#endif
    "Exit status of a fleet run: 0 every port upgraded, 1 internal error, 2 usage\n"
    "error, 3 nothing started (the list is not valid, the folder in use is taken\n"
    "or missing), 5 one or more ports not upgraded (each named with its reason),\n"
    "130 stopped by Ctrl-C, SIGTERM or SIGHUP.\n";

const char* const kConsoleSynopsis =
    "       upgrader --console [--port N] [--list FILE] [--yes [--events]] [--folder DIR]\n"
    "                          [--verify | --verify-checksum | --no-verify]\n"
    "                          [--no-stay-awake]\n"
    "       upgrader --console --list FILE --yes --ports N,M,... [--report FILE] [--events]\n"
    "                          [--folder DIR] [--verify | --verify-checksum | --no-verify]\n"
    "       upgrader --console --list-ports [--events] [--folder DIR]\n"
    "       upgrader --console --history N [--folder DIR]\n";

std::string ConsoleUsage() {
  return std::string("Usage: upgrader --console --help | --version\n") + kConsoleSynopsis +
         kConsoleOptionsHelp;
}

namespace {

// The option's value, from "--opt VALUE" or "--opt=VALUE".
bool TakeValue(const std::vector<std::string>& args, size_t& i, const std::string& name,
               std::string& value, std::string& error) {
  const std::string& a = args[i];
  if (a.size() > name.size() && a.compare(0, name.size(), name) == 0 && a[name.size()] == '=') {
    value = a.substr(name.size() + 1);
    return true;
  }
  if (i + 1 >= args.size()) {
    error = name + " needs a value";
    return false;
  }
  value = args[++i];
  return true;
}

bool Named(const std::string& a, const std::string& name) {
  return a == name || (a.size() > name.size() && a.compare(0, name.size(), name) == 0 &&
                       a[name.size()] == '=');
}

// The port text as a number's plain decimal text ("03" gives "3"), so that
// the single run and the fleet find the same ports/COM<n>; empty and
// `error` set when it names no port the tool can take.
std::string PortText(const std::string& option, const std::string& text, std::string& error) {
  if (const std::optional<int> n = PortNumber(text)) return std::to_string(*n);
  error = option + ": '" + text + "' is no COM port number from " + std::to_string(kLowestPort) +
          " to " + std::to_string(kHighestPort);
  return {};
}

// Adds a port to the fleet's ports; the last one given is also the single
// run's --port. A port given twice would have two upgrades fight over one
// projector: refused.
bool AddPort(ConsoleArgs& args, const std::string& port, std::string& error) {
  for (const std::string& p : args.ports) {
    if (p == port) {
      error = "COM" + port + " is given more than once";
      return false;
    }
  }
  args.port = port;
  args.ports.push_back(port);
  return true;
}

// --ports N,M,...: every element a port number.
bool TakePortList(const std::string& value, ConsoleArgs& args, std::string& error) {
  size_t from = 0;
  for (;;) {
    const size_t comma = value.find(',', from);
    const std::string text = value.substr(from, comma == std::string::npos ? comma : comma - from);
    const std::string port = PortText("--ports", text, error);
    if (port.empty()) {
      error += " (in '" + value + "')";
      return false;
    }
    if (!AddPort(args, port, error)) return false;
    if (comma == std::string::npos) return true;
    from = comma + 1;
  }
}

bool TakeReport(const std::string& value, ConsoleArgs& args, std::string& error) {
  std::error_code ec;
  if (value.empty() || std::filesystem::is_directory(value, ec)) {
    error = "--report: '" + value + "' is not a file name";
    return false;
  }
  const std::filesystem::path p = std::filesystem::absolute(value, ec);
  if (ec || !std::filesystem::is_directory(p.parent_path(), ec)) {
    error = "--report: the folder of '" + value + "' does not exist";
    return false;
  }
  args.report = p.lexically_normal().string();
  return true;
}

// --history N: a count of at least 1, in plain decimal digits.
std::optional<size_t> HistoryCount(const std::string& text, std::string& error) {
  const bool digits = !text.empty() && text.size() <= 6 &&
                      text.find_first_not_of("0123456789") == std::string::npos;
  const size_t n = digits ? std::stoul(text) : 0;
  if (n > 0) return n;
  error = "--history: '" + text + "' is no count of upgrades (1 or more)";
  return std::nullopt;
}

}  // namespace

bool IsFleetRun(const ConsoleArgs& args) {
  if (args.listPorts || args.history) return false;
  return args.ports.size() > 1 || args.portList || args.report.has_value();
}

ParsedArgs ParseConsoleArgs(const std::vector<std::string>& args) {
  ParsedArgs r;
  for (size_t i = 0; i < args.size() && r.error.empty(); ++i) {
    const std::string& a = args[i];
    std::string value;
    if (a == "--console") continue;
    if (a == "--yes" || a == "-y") {
      r.args.yes = true;
    } else if (a == "--events") {
      r.args.events = true;
    } else if (a == "--verify") {
      r.args.verify = VerifyMode::Data;
    } else if (a == "--verify-checksum") {
      r.args.verify = VerifyMode::Checksum;
    } else if (a == "--no-verify") {
      r.args.verify = VerifyMode::None;
    } else if (a == "--no-stay-awake") {
      r.args.stayAwake = false;
    } else if (a == "--help" || a == "-h") {
      r.args.help = true;
    } else if (a == "--version") {
      r.args.version = true;
    } else if (a == "--list-ports") {
      r.args.listPorts = true;
    } else if (Named(a, "--history")) {
      if (!TakeValue(args, i, "--history", value, r.error)) break;
      r.args.history = HistoryCount(value, r.error);
      if (!r.args.history) break;
    } else if (Named(a, "--port")) {
      if (!TakeValue(args, i, "--port", value, r.error)) break;
      const std::string port = PortText("--port", value, r.error);
      if (port.empty() || !AddPort(r.args, port, r.error)) break;
    } else if (Named(a, "--ports")) {
      if (!TakeValue(args, i, "--ports", value, r.error)) break;
      if (!TakePortList(value, r.args, r.error)) break;
      r.args.portList = true;
    } else if (Named(a, "--report")) {
      if (!TakeValue(args, i, "--report", value, r.error)) break;
      if (!TakeReport(value, r.args, r.error)) break;
    } else if (Named(a, "--folder")) {
      if (!TakeValue(args, i, "--folder", value, r.error)) break;
      std::error_code ec;
      if (value.empty() || !std::filesystem::is_directory(value, ec)) {
        r.error = "--folder: '" + value + "' is not a folder";
        break;
      }
      r.args.folder = std::filesystem::absolute(value, ec).lexically_normal().string();
      while (r.args.folder->size() > 1 && r.args.folder->back() == '/') r.args.folder->pop_back();
    } else if (Named(a, "--driver")) {
      if (!TakeValue(args, i, "--driver", value, r.error)) break;
      std::error_code ec;
      if (value.empty()) {
        r.error = "--driver: empty name";
        break;
      }
      r.args.driver = std::filesystem::absolute(value, ec).lexically_normal().string();
      if (ec) {
        r.error = "--driver: '" + value + "': " + ec.message();
        break;
      }
    } else if (Named(a, "--list")) {
      if (!TakeValue(args, i, "--list", value, r.error)) break;
      struct stat st;
      if (value.empty() || ::stat(value.c_str(), &st) != 0) {
        r.error = "--list: '" + value + "': " + (value.empty() ? "empty name" : std::strerror(errno));
        break;
      }
      if (!S_ISREG(st.st_mode)) {
        r.error = "--list: '" + value + "' is not a file";
        break;
      }
      std::error_code ec;
      std::filesystem::path p = std::filesystem::absolute(value, ec);
      if (ec) {
        r.error = "--list: '" + value + "': " + ec.message();
        break;
      }
      r.args.list = p.lexically_normal().string();
    } else {
      r.error = "unknown option '" + a + "'";
    }
  }
  // The question cannot be answered on a stream of events; the port list
  // asks none.
  if (r.error.empty() && r.args.events && !r.args.yes && !r.args.listPorts && !r.args.help &&
      !r.args.version)
    r.error = "--events needs --yes";
  return r;
}

}  // namespace upg::console
