// render_screens DIR: renders the main window, the same with its Options
// menu open, the port dialog and the progress window to DIR/main_window.png,
// DIR/options_menu.png, DIR/port_dialog.png and DIR/progress_window.png for
// the documentation (scripts/screenshots.sh).
// A build tool only: it never goes into the program folder.
#include <QApplication>

#include <cstdio>

#include "upgrader/qt/screens.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: render_screens DIR\n");
    return 2;
  }
  // No display needed: the offscreen platform unless one is asked for.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication qapp(argc, argv);
  QApplication::setApplicationName(QStringLiteral("upgrader"));
  QApplication::setQuitOnLastWindowClosed(false);
  return upg::qt::RenderScreens(argv[1]);
}
