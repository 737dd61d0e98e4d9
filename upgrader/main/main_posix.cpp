// upgrader: the projector firmware upgrade tool. `--console` runs the
// headless front end; otherwise the window program starts (when this build
// has it).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "upgrader/common/messages.h"
#include "upgrader/console/console_args.h"
#include "upgrader/console/console_main.h"
#include "upgrader/fleet/fleet_main.h"
#include "upgrader/shell/app.h"
#ifdef UPGRADER_WITH_WINDOWS
#include "upgrader/qt/window_program.h"
#endif

namespace {

void Usage(std::FILE* out) {
  std::fprintf(out, "Usage: upgrader [--help] [--version]\n%s", upg::console::kConsoleSynopsis);
  std::fprintf(out,
               "\n"
               "Upgrades a projector's software over an RS232 cable: choose the upgrade\n"
               "list file with \"Open File\", then press \"Upgrade SW\".\n"
               "\n"
               "settings.ini, log.txt and the ports/ links are kept in the folder in use:\n"
               "the program folder when it can be written, else\n"
               "$XDG_STATE_HOME/projector-upgrade or ~/.local/state/projector-upgrade.\n"
               "COM port n is the device <folder in use>/ports/COM<n> when that exists\n"
               "(e.g. a link to /dev/ttyUSB0), else <program folder>/ports/COM<n>,\n"
               "otherwise /dev/ttyS<n-1>.\n"
               "\n"
               "  --help       show this text\n"
               "  --version    show the version\n");
  std::fputs(upg::console::ConsoleOptionsHelp().c_str(), out);
}

#ifdef UPGRADER_WITH_WINDOWS
bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value && *value;
}

// Whether the window program has somewhere to show its windows. On Linux Qt
// needs an X or a Wayland display unless a platform is named for it
// (QT_QPA_PLATFORM=offscreen, for instance); without one, constructing the
// application aborts the process with a text about reinstalling it.
bool HasDisplay() {
#ifdef __linux__
  return IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM");
#else
  return true;
#endif
}
#endif

// The window program, or why there is none in this build or on this screen.
int RunWindows(int argc, char** argv) {
#ifdef UPGRADER_WITH_WINDOWS
  if (!HasDisplay()) {
    std::fprintf(stderr, "%s\n", upg::kNoDisplay);
    return upg::console::kExitUsage;
  }
  return upg::qt::RunWindowProgram(argc, argv);
#else
  (void)argc;
  (void)argv;
  std::fprintf(stderr,
               "upgrader: the window program is not built in; use upgrader --console "
               "(see --help)\n");
  return upg::console::kExitUsage;
#endif
}

// Every block of 128 KiB and more gets pages of its own that go back to
// the system when it is freed. By default glibc raises that bound to the
// largest block freed so far, so after the list check had read the scaler
// image, the later copies of it stayed in the heap for the whole burn:
// about 8 MB held by each upgrader of a fleet while its tool burned.
void ReturnLargeBlocks() {
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  ReturnLargeBlocks();
  // The console front end runs without any window or display; over
  // several ports (--ports, --port repeated, --report) it is the fleet run.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--console")) continue;
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (upg::fleet::IsFleetCommandLine(args)) return upg::fleet::RunFleet(args);
    return upg::RunConsole(argc, argv);
  }

  // Options that need no display are handled before any window starts.
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
      Usage(stdout);
      return 0;
    }
    if (!std::strcmp(a, "--version")) {
      std::printf("upgrader %d.%d.%d\n", upg::kVersionMajor, upg::kVersionMinor,
                  upg::kVersionRevision);
      return 0;
    }
    upg::console::PrintUsageError(stderr, std::string("unknown option '") + a + "'");
    return upg::console::kExitUsage;
  }
  return RunWindows(argc, argv);
}
