// The vt5280isp command-line scan over argument vectors cut from the fuzz
// input at NUL bytes.
//
// Checked on every input: a rejected command line ends with the usage
// status (and the usage text) or the bad-command-line status (and exactly
// one of the documented messages); an accepted one prints nothing and holds
// only values the options allow, with the last argument as the device file.
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "isp/command_line.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "command_line_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  if (size > 0) {
    std::string cur;
    for (size_t i = 0; i < size; ++i) {
      if (data[i] == 0) {
        args.push_back(cur);
        cur.clear();
      } else {
        cur.push_back(static_cast<char>(data[i]));
      }
    }
    args.push_back(cur);
  }

  static const std::set<std::string> kMessages = {
      "COM port number must be between 1 and 255.\n",
      "Device number must be between 1 and 7.\n",
      "Filename expected after -l\n",
      "Incorrect baud rate. Must be 19200, 57600 or 115200.",
      "Incorrect usage\n",
      "Flash file name must be specified.\n",
  };
  isp::StringConsole usage;
  isp::PrintUsage(usage);

  isp::StringConsole out;
  const isp::CommandLine r = isp::ParseCommandLine(args, out);
  const bool usageAsked =
      args.empty() || (args.size() == 1 && args[0].size() >= 2 && args[0].compare(0, 2, "-?") == 0);

  if (!r.accepted) {
    if (r.status == isp::kStatusUsage) {
      if (!usageAsked) Fail("usage status without -? or an empty command line");
      if (out.text() != usage.text()) Fail("usage status without the usage text");
    } else if (r.status == isp::kStatusBadCommandLine) {
      if (usageAsked) Fail("-? alone rejected as a bad command line");
      if (!kMessages.count(out.text())) Fail("rejected without one known message");
    } else {
      Fail("status outside the documented set");
    }
    return 0;
  }

  const isp::RunSettings& s = r.settings;
  if (usageAsked) Fail("-? alone accepted");
  if (!out.text().empty()) Fail("accepted command line printed something");
  const int com = isp::ComPortNumber(s.port_name);
  if (com < 1 || com > 255 || s.port_name != "COM" + std::to_string(com))
    Fail("port name outside COM1-COM255");
  if (s.baud != 19200 && s.baud != 57600 && s.baud != 115200) Fail("baud rate outside the three");
  if (s.device < 1 || s.device > 7) Fail("device number outside 1-7");
  if (s.device_file != args.back()) Fail("device file is not the last argument");
  if (!s.load_driver && !s.driver_file.empty()) Fail("driver file without the driver load");
  if (!s.driver_file.empty() && s.driver_file[0] == '-')
    Fail("driver file that begins with '-'");
  const std::string& f = s.device_file;
  const size_t n = f.size();
  if (n < 4 || !(f[n - 4] == '.' || f[n - 3] == 'h' || f[n - 2] == 'e' || f[n - 1] == 'x'))
    Fail("device file accepted without its mark");
  return 0;
}
