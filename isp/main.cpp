// vt5280isp: programs the flash behind a VT5280 scaler through its serial
// boot loader.
#include <csignal>
#include <string>
#include <vector>

#include "isp/console.h"
#include "isp/run_sequence.h"
#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "isp/win32_port.h"
#include "wintext/utf16.h"
#else
#include "isp/posix_port.h"
#endif

namespace {

#ifdef _WIN32
// The arguments as the system holds them (UTF-16), in UTF-8: a path with
// letters beyond the system code page arrives as it was given.
std::vector<std::string> Arguments(int, char**) {
  std::vector<std::string> args;
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  for (int i = 1; wide && i < n; ++i) args.push_back(wintext::ToUtf8(wide[i]));
  if (wide) LocalFree(wide);
  return args;
}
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
