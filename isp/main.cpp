// vt5280isp: programs the flash behind a VT5280 scaler through its serial
// boot loader.
#include <csignal>
#include <string>
#include <vector>

#include "isp/console.h"
#include "isp/run_sequence.h"
#ifdef _WIN32
#include "isp/win32_port.h"
#include "wintext/utf16.h"
#else
#include "isp/posix_port.h"
#endif

namespace {

#ifdef _WIN32
std::vector<std::string> Arguments(int, char**) { return wintext::CommandLineArguments(); }
#else
std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
  // A closed standard output must not kill the run before its log is out.
  signal(SIGPIPE, SIG_IGN);
#endif
  isp::StopOnSignals();
  const std::vector<std::string> args = Arguments(argc, argv);
#ifdef _WIN32
  isp::Win32Port port;
#else
  isp::PosixPort port;
#endif
  isp::MonotonicClock clock;
  isp::StdoutConsole console;
  return isp::RunProgram(args, port, clock, console, "log.txt");
}
