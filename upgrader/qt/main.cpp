// upgrader: the projector firmware upgrade tool's window program.
#include <QApplication>
#include <QFile>
#include <QMessageBox>

#include <cstdio>
#include <cstring>
#include <string>

#include "upgrader/console/console_main.h"
#include "upgrader/posix/folder_lock.h"
#include "upgrader/qt/front_end.h"
#include "upgrader/qt/screens.h"
#include "upgrader/shell/app.h"

namespace {

void Usage(std::FILE* out) {
  std::fprintf(out,
               "Usage: upgrader [--help] [--version]\n"
               "       upgrader --console [--port N] [--list FILE] [--yes] [--verify | --no-verify]\n"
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

// The program folder, as the front end finds it.
std::string ProgramFolder() {
  std::string folder = QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// Tells why this upgrader cannot run in its folder, in an error box.
void RefuseFolder(const std::string& message) {
  QMessageBox box(QMessageBox::Critical, QString::fromUtf8(upg::kTitle),
                  QString::fromStdString(message), QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.exec();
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

  // One upgrader per program folder (settings.ini, log.txt), before any
  // window or port; held until the process ends.
  const std::string folder = ProgramFolder();
  upg::FolderLock lock;
  if (lock.take(folder) != upg::FolderLock::Result::Locked) {
    RefuseFolder(lock.message(folder));
    return 3;
  }

  upg::qt::FrontEnd frontEnd;
  frontEnd.start();
  return QApplication::exec();
}
