// upgrader: the projector firmware upgrade tool's window program.
#include <QApplication>

#include <cstdio>
#include <cstring>
#include <string>

#include "upgrader/console/console_main.h"
#include "upgrader/qt/front_end.h"
#include "upgrader/qt/screens.h"
#include "upgrader/shell/app.h"

namespace {

void Usage(std::FILE* out) {
  std::fprintf(out,
               "Usage: upgrader [--help] [--version]\n"
               "       upgrader --console [--port N] [--list FILE] [--yes]\n"
               "\n"
               "Upgrades a projector's software over an RS232 cable: choose the upgrade\n"
               "list file with \"Open File\", then press \"Upgrade SW\".\n"
               "\n"
               "COM port n is the device <program folder>/ports/COM<n> when that exists\n"
               "(e.g. a link to /dev/ttyUSB0), otherwise /dev/ttyS<n-1>. Settings are kept\n"
               "in settings.ini in the program folder.\n"
               "\n"
               "  --help       show this text\n"
               "  --version    show the version\n");
  std::fputs(upg::console::kConsoleOptionsHelp, out);
}

}  // namespace

int main(int argc, char** argv) {
  // The console front end runs without any window or display.
  for (int i = 1; i < argc; ++i)
    if (!std::strcmp(argv[i], "--console")) return upg::RunConsole(argc, argv);

  // Options that need no display are handled before Qt starts.
  std::string renderDir;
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
    if (!std::strcmp(a, "--render-screens") && i + 1 < argc) {
      renderDir = argv[++i];
      continue;
    }
    std::fprintf(stderr, "upgrader: unknown option '%s'\n\n", a);
    Usage(stderr);
    return 2;
  }

  if (!renderDir.empty() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication qapp(argc, argv);
  QApplication::setApplicationName(QStringLiteral("upgrader"));
  // The program ends through its own Exit menu or close request.
  QApplication::setQuitOnLastWindowClosed(false);

  if (!renderDir.empty()) return upg::qt::RenderScreens(renderDir);

  upg::qt::FrontEnd frontEnd;
  frontEnd.start();
  return QApplication::exec();
}
