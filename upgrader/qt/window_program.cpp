#include "upgrader/qt/window_program.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>

#include <string>

#include "upgrader/posix/folder_in_use.h"
#include "upgrader/posix/folder_lock.h"
#include "upgrader/qt/front_end.h"
#include "upgrader/shell/app.h"

namespace upg::qt {
namespace {

// The program folder, as the front end finds it.
std::string ProgramFolder() {
  std::string folder = QFile::encodeName(QCoreApplication::applicationDirPath()).toStdString();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// Tells why this upgrader cannot run in its folder, in an error box.
void RefuseFolder(const std::string& message) {
  QMessageBox box(QMessageBox::Critical, QString::fromUtf8(kTitle),
                  QString::fromStdString(message), QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace

int RunWindowProgram(int argc, char** argv) {
  QApplication qapp(argc, argv);
  QApplication::setApplicationName(QStringLiteral("upgrader"));
  // The program ends through its own Exit menu or close request.
  QApplication::setQuitOnLastWindowClosed(false);

  // The folder in use: the program folder when it can be written, else the
  // user's own (an installed program).
  const std::string folder = ProgramFolder();
  const FolderInUse inUse = ChooseFolderInUse(folder);
  // One upgrader per folder in use (settings.ini, log.txt), before any
  // window or port; held until the process ends.
  FolderLock lock;
  if (const std::string refusal = ClaimFolderInUse(inUse, lock); !refusal.empty()) {
    RefuseFolder(refusal);
    return kFolderRefusedStatus;
  }

  FrontEndOptions options;
  options.programFolder = folder;
  options.dataFolder = inUse.folder;
  FrontEnd frontEnd(std::move(options));
  frontEnd.start();
  return QApplication::exec();
}

}  // namespace upg::qt
