#include "isp/command_line.h"

namespace isp {

void PrintUsage(Console& out) {
  out.Write(
      "Usage: VT5280ISP [-c COM#] [-l sramFile.bin] [-d device#] [-b baudRate] [-p] [-v] "
      "deviceFile.bin\n\n"
      "Options:\n"
      "\t-c COM#\t\tCOM port number to use for serial connnection (1-255)\n"
      "\t-l sramFile\tLoad drivers into SRAM from filename\n"
      "\t-d device#\tFlash memory device number (1-7)\n"
      "\t-b baudRate\tBaud rate can be 19200, 57600 or 115200 (bps)\n"
      "\t-p        \tProgram the specified device\n"
      "\t-v        \tVerify the specified device\n");
}

namespace {

bool IsDigitIn(const std::string& v, char lo, char hi) {
  return v.size() == 1 && v[0] >= lo && v[0] <= hi;
}

// A COM port number: decimal digits only (no sign, no blanks), 1 to 255.
// Leading zeros are taken ("03" is COM3). 0 when the text is none.
int ComNumber(const std::string& v) {
  if (v.empty()) return 0;
  int n = 0;
  for (char ch : v) {
    if (ch < '0' || ch > '9') return 0;
    n = n * 10 + (ch - '0');
    if (n > kMaxComPort) return 0;
  }
  return n;
}

// The device file is recognised by its last four characters: a dot before a
// three-letter extension, or the letters of ".hex".
bool LooksLikeDeviceFile(const std::string& s) {
  size_t n = s.size();
  if (n < 4) return false;
  return s[n - 4] == '.' || s[n - 3] == 'h' || s[n - 2] == 'e' || s[n - 1] == 'x';
}

CommandLine Reject(Console& out, const char* message) {
  out.Write(message);
  CommandLine r;
  r.status = kStatusBadCommandLine;
  return r;
}

}  // namespace

int ComPortNumber(const std::string& port_name) {
  if (port_name.size() < 4 || port_name.compare(0, 3, "COM") != 0 || port_name[3] == '0') return 0;
  return ComNumber(port_name.substr(3));
}

CommandLine ParseCommandLine(const std::vector<std::string>& args, Console& out) {
  CommandLine r;
  const size_t argc = args.size();
  if (argc == 0 || (argc == 1 && args[0].size() >= 2 && args[0][0] == '-' && args[0][1] == '?')) {
    PrintUsage(out);
    r.status = kStatusUsage;
    return r;
  }
  RunSettings& s = r.settings;
  // The last argument is never an option; it may still serve as the value
  // of the option before it.
  for (size_t i = 0; i + 1 < argc; ++i) {
    const std::string& a = args[i];
    if (a.empty() || a[0] != '-') continue;  // a value read by its option
    const std::string& next = args[i + 1];
    switch (a.size() > 1 ? a[1] : '\0') {
      case 'c': {
        const int n = ComNumber(next);
        if (n < 1) return Reject(out, "COM port number must be between 1 and 255.\n");
        s.port_name = "COM" + std::to_string(n);
        break;
      }
      case 'd':
        if (!IsDigitIn(next, '1', '7')) return Reject(out, "Device number must be between 1 and 7.\n");
        s.device = next[0] - '0';
        break;
      case 'l':
        if (!next.empty() && next[0] == '-') return Reject(out, "Filename expected after -l\n");
        s.driver_file = next;
        s.load_driver = true;
        ++i;
        break;
      case 'b':
        if (next == "19200") s.baud = 19200;
        else if (next == "57600") s.baud = 57600;
        else if (next == "115200") s.baud = 115200;
        else return Reject(out, "Incorrect baud rate. Must be 19200, 57600 or 115200.");
        break;
      case 'p': s.program = true; break;
      case 'v': s.verify = VerifyMode::ByData; break;
      case 'x': s.verify = VerifyMode::ByChecksum; break;
      default: return Reject(out, "Incorrect usage\n");
    }
  }
  if (!LooksLikeDeviceFile(args[argc - 1])) return Reject(out, "Flash file name must be specified.\n");
  s.device_file = args[argc - 1];
  r.accepted = true;
  return r;
}

}  // namespace isp
