#include "upgrader/console/console_args.h"

#include <filesystem>
#include <system_error>

#include "upgrader/common/port_number.h"

namespace upg::console {

namespace {

// Names are UTF-8 on every system (on Windows the program takes its
// arguments as wide strings and hands them on so): the path they name (the
// empty path, which names nothing, for a text that is no UTF-8), and a
// path's name as UTF-8 again.
std::filesystem::path PathOf(const std::string& utf8) {
  try {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
  } catch (const std::exception&) {
    return {};  // no UTF-8 text (Windows converts it): it names nothing
  }
}

std::string TextOf(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The absolute form of `value`, without a separator at its end (a root
// keeps its own).
std::filesystem::path AbsolutePath(const std::string& value, std::error_code& ec) {
  std::filesystem::path p = std::filesystem::absolute(PathOf(value), ec).lexically_normal();
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

// The option's value, from "--opt VALUE" or "--opt=VALUE".
bool TakeValue(const std::vector<std::string>& args, size_t& i, const std::string& name,
               std::string& value, std::string& error) {
  const std::string& a = args[i];
  // The name must be followed directly by '='. "--list=" gives an empty value and still succeeds
  // here; the callers refuse an empty value themselves, each with its own message.
  if (a.size() > name.size() && a.compare(0, name.size(), name) == 0 && a[name.size()] == '=') {
    value = a.substr(name.size() + 1);
    return true;
  }
  if (i + 1 >= args.size()) {
    error = name + " needs a value";
    return false;
  }
  // The increment moves the parsing loop's own index, so the value is not read again as an option.
  // Whatever comes next is taken: "--port --yes" tries "--yes" as the port and fails on it.
  value = args[++i];
  return true;
}

// The character after the name decides: "--ports=3,4" is not taken for --port, because an 's'
// stands where the '=' would have to. Names that begin alike can therefore be tested in any order.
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
  // Comparing texts is enough because PortText has dropped leading zeros: "3" and "03" both arrive
  // as "3", whether from --port or --ports.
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
    // For "3,4" the first pass takes one character from 0 and moves on to 2; the second finds no
    // comma, and the count npos takes the rest, "4". After a trailing comma `from` equals the
    // length of the text, where substr may still start; it gives an empty element, which PortText
    // refuses.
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
  if (value.empty() || std::filesystem::is_directory(PathOf(value), ec)) {
    error = "--report: '" + value + "' is not a file name";
    return false;
  }
  const std::filesystem::path p = AbsolutePath(value, ec);
  if (ec || !std::filesystem::is_directory(p.parent_path(), ec)) {
    error = "--report: the folder of '" + value + "' does not exist";
    return false;
  }
  args.report = TextOf(p);
  return true;
}

// --history N: a count of at least 1, in plain decimal digits.
std::optional<size_t> HistoryCount(const std::string& text, std::string& error) {
  // At most six digits keep the count within 999999, and other characters are ruled out, so stoul
  // has nothing to throw on. "007" gives 7; "0" and malformed texts both end as 0 and reach the
  // error.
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
  // A lone "--port 3" stays a single run, while "--ports 3" or an added --report makes a fleet of
  // one. Two --port options make a fleet by their count.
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
      if (value.empty() || !std::filesystem::is_directory(PathOf(value), ec)) {
        r.error = "--folder: '" + value + "' is not a folder";
        break;
      }
      r.args.folder = TextOf(AbsolutePath(value, ec));
    } else if (Named(a, "--list")) {
      if (!TakeValue(args, i, "--list", value, r.error)) break;
      std::error_code ec;
      const std::filesystem::file_status st =
          value.empty() ? std::filesystem::file_status() : std::filesystem::status(PathOf(value), ec);
      if (value.empty() || !std::filesystem::exists(st)) {
        const std::error_code why = ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory);
        r.error = "--list: '" + value + "': " + (value.empty() ? "empty name" : why.message());
        break;
      }
      if (!std::filesystem::is_regular_file(st)) {
        r.error = "--list: '" + value + "' is not a file";
        break;
      }
      const std::filesystem::path p = AbsolutePath(value, ec);
      if (ec) {
        r.error = "--list: '" + value + "': " + ec.message();
        break;
      }
      r.args.list = TextOf(p);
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

void PrintUsageError(std::FILE* err, const std::string& why) {
  std::fprintf(err, "upgrader: %s\nsee %s\n", why.c_str(), kHelpCommand);
  std::fflush(err);
}

}  // namespace upg::console
