// vt5280isp: programs the flash behind a VT5280 scaler through its serial
// boot loader.
#include <csignal>
#include <string>
#include <vector>

#include "isp/console.h"
#include "isp/posix_port.h"
#include "isp/run_sequence.h"

int main(int argc, char** argv) {
  // A closed standard output must not kill the run before its log is out.
  signal(SIGPIPE, SIG_IGN);
  isp::StopOnSignals();
  std::vector<std::string> args(argv + 1, argv + argc);
  isp::PosixPort port;
  isp::MonotonicClock clock;
  isp::StdoutConsole console;
  return isp::RunProgram(args, port, clock, console, "log.txt");
}
