#include "upgrader/qt/screens.h"

#include <QCoreApplication>
#include <QDir>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "upgrader/common/messages.h"
#include "upgrader/qt/front_end.h"
#include "upgrader/qt/views.h"

namespace upg::qt {
namespace {

// Message boxes answered at once, so rendering never waits for a person.
struct QuietMessages : MessageBoxHost {
  MsgResult show(const std::string& text, const std::string&, MsgIcon, MsgButtons buttons,
                 const std::string& = {}) override {
    std::fprintf(stderr, "render: message box: %s\n", text.c_str());
    return buttons == MsgButtons::YesNo ? MsgResult::No : MsgResult::Ok;
  }
};

void Settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

bool Save(QWidget* w, const QString& path) {
  Settle();
  if (!w || !w->grab().save(path, "PNG")) {
    std::fprintf(stderr, "render: cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

// The main window with its Options menu open below the menu's title, as
// one picture: the menu is a window of its own, drawn over the grab of the
// main window where it opens.
bool SaveWithMenuOpen(QMainWindow& w, const QString& path) {
  QMenu* menu = w.findChild<QMenu*>(QStringLiteral("Options"));
  if (!menu) {
    std::fprintf(stderr, "render: the main window has no Options menu\n");
    return false;
  }
  Settle();
  const QPoint at = w.menuBar()->mapTo(&w, w.menuBar()->actionGeometry(menu->menuAction()).bottomLeft());
  menu->popup(w.mapToGlobal(at));
  Settle();
  const QPixmap window = w.grab(), open = menu->grab();
  menu->hide();
  QPixmap canvas(window.width(), std::max(window.height(), at.y() + open.height()));
  canvas.fill(w.palette().color(QPalette::Window));
  {
    QPainter p(&canvas);
    p.drawPixmap(0, 0, window);
    p.drawPixmap(at, open);
  }
  if (!canvas.save(path, "PNG")) {
    std::fprintf(stderr, "render: cannot write %s\n", qPrintable(path));
    return false;
  }
  std::printf("%s\n", qPrintable(path));
  return true;
}

}  // namespace

int RenderScreens(const std::string& dirText) {
  QDir dir(QString::fromStdString(dirText));
  if (!dir.mkpath(QStringLiteral("."))) {
    std::fprintf(stderr, "render: cannot create %s\n", dirText.c_str());
    return 1;
  }

  // A fresh program folder without settings, its COM3 a pty nobody answers
  // on: the main window comes up as on a first start, and nothing real is
  // opened.
  char tmpl[] = "/tmp/upgrader-render-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string folder = tmpl;
  int master = -1, slave = -1;
  char name[256];
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return 1;
  close(slave);
  std::filesystem::create_directories(folder + "/ports");
  std::filesystem::create_symlink(name, folder + "/ports/COM3");

  int status = 0;
  {
    QuietMessages quiet;
    FrontEndOptions options;
    options.programFolder = folder;
    options.messages = &quiet;
    options.exitProcess = [] {};
    FrontEnd fe(options);
    fe.start();
    App& app = fe.app();
    if (!Save(&fe.views().mainWindow(), dir.filePath(QStringLiteral("main_window.png"))))
      status = 1;
    if (!SaveWithMenuOpen(fe.views().mainWindow(), dir.filePath(QStringLiteral("options_menu.png"))))
      status = 1;

    fe.dispatch("RS_232_Click", [&] { app.RS_232_Click(); });
    if (!Save(fe.views().portDialog(), dir.filePath(QStringLiteral("port_dialog.png"))))
      status = 1;

    // The progress window as a scaler download shows it, 65 s into the
    // run: the tool is burning, its phase, percentage and time left below.
    fe.dispatch("render", [&] {
      Form3& f3 = app.Form3_();
      f3.Label1.caption = kDownloadingWait;
      app.form2.ElapsedSeconds = 64;
      app.Timer1_Timer();
      app.burnReport.running = true;
      app.burnReport.phase = BurnPhase::Burning;
      app.burnReport.percent = 43.0;
      app.burnReport.secondsLeft = 372;
      f3.visible = true;
    });
    if (!Save(fe.views().progress(), dir.filePath(QStringLiteral("progress_window.png"))))
      status = 1;
  }
  close(master);
  std::filesystem::remove_all(folder);
  return status;
}

}  // namespace upg::qt
