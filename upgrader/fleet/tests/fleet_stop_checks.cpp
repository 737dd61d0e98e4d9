// Checks of a fleet's runs on Windows, run under Wine by
// tests/windows/wine_tests.py: a stop request taken by the fleet's wait, a
// run asked to stop (Ctrl+Break to its process group) and a run ended with
// its job. The runs are this program itself with the argument "run": it
// says "ready", waits for a stop request and ends with status 130 when one
// came. Prints one line per failed check and closes with "N passed, N
// failed"; exits 1 when a check failed.
#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "upgrader/console/console_stop_win32.h"
#include "upgrader/fleet/fleet_system.h"
#include "upgrader/win32/tests/checks.h"
#include "upgrader/win32/win32_event_loop.h"

namespace {

using checks::Check;

int Run() {
  upg::win32::TimerWindow timers;
  upg::win32::Win32EventLoop loop(timers);
  upg::console::ConsoleStop stop(timers);
  int got = 0;
  stop.onStop = [&](int signal) { got = signal; };
  std::printf("ready\n");
  std::fflush(stdout);
  const DWORD start = GetTickCount();
  while (!got && GetTickCount() - start < 60000) loop.processEvents(100);
  std::printf("stopped %d\n", got);
  std::fflush(stdout);
  return got ? 130 : 0;
}

// Output of `run` until it holds `text` or 30 s have passed.
std::string OutputUntil(upg::fleet::ChildRun& run, const std::string& text) {
  std::string out;
  const DWORD start = GetTickCount();
  while (out.find(text) == std::string::npos && GetTickCount() - start < 30000) {
    out += run.takeOutput();
    Sleep(20);
  }
  return out;
}

std::optional<upg::fleet::RunEnd> EndOf(upg::fleet::ChildRun& run) {
  const DWORD start = GetTickCount();
  std::optional<upg::fleet::RunEnd> end;
  while (!(end = run.ended()) && GetTickCount() - start < 30000) Sleep(20);
  return end;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "run") return Run();
  using namespace upg::fleet;
  const std::string self = RunningProgram();
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  {
    // Ctrl+C reaches the fleet's wait, once.
    FleetWait waits;
    std::thread([] { upg::console::OnConsoleControl(CTRL_C_EVENT); }).join();
    const DWORD start = GetTickCount();
    bool asked = false;
    while (!asked && GetTickCount() - start < 5000) asked = waits.wait({}, 100);
    Check(asked, "Ctrl+C reaches the fleet's wait");
    Check(!waits.wait({}, 100), "a request is taken once");
  }
  {
    // Asked to stop, a run stops as on Ctrl+Break and ends by itself.
    std::string problem;
    std::unique_ptr<ChildRun> run = StartChild({self, "run"}, temp, problem);
    Check(run != nullptr, "a run starts: " + problem);
    if (run) {
      const std::string ready = OutputUntil(*run, "ready");
      Check(ready.find("ready") != std::string::npos, "the run's output is read: " + ready);
      run->askStop();
      const std::optional<RunEnd> end = EndOf(*run);
      const std::string out = run->takeOutput();
      // Wine gives a program on a pipe no console to send Ctrl+Break
      // through: there the run is ended with its job at once.
      const bool byItself = end && end->exited && end->status == 130 && out.find("stopped 21") != std::string::npos;
      const bool byJob = end && !end->exited && out.find("stopped") == std::string::npos;
      Check(byItself || byJob, "the run asked to stop ended (by itself on Ctrl+Break, else with its job); output: " + out);
      std::printf("the run asked to stop ended %s\n", byItself ? "by itself on Ctrl+Break" : "with its job");
    }
  }
  {
    // Ended with its job: it did not exit by itself.
    std::string problem;
    std::unique_ptr<ChildRun> run = StartChild({self, "run"}, temp, problem);
    Check(run != nullptr, "a second run starts: " + problem);
    if (run) {
      OutputUntil(*run, "ready");
      run->kill();
      const std::optional<RunEnd> end = EndOf(*run);
      Check(end && !end->exited, "a killed run is ended, not exited");
    }
  }
  {
    std::string problem;
    Check(StartChild({self + ".missing.exe", "run"}, temp, problem) == nullptr && !problem.empty(),
          "a program that is not there is not started, and why is said");
  }
  return checks::Summary();
}
