/*
 * Shows message boxes and the open-file dialog as modal Qt widgets and hands the answers back in
 * the program's own types. Both hosts work alike: the hook given at construction runs first, then
 * the parent window is asked for, then the call blocks until the user answers. Two free functions
 * turn a file request into the filter list and the starting folder that QFileDialog takes. Paths
 * cross into Qt through the file-name encoding, message texts as UTF-8.
 */
#include "upgrader/qt/dialogs.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

namespace upg::qt {
namespace {

QString Path(const std::string& s) { return QFile::decodeName(QByteArray::fromStdString(s)); }

// An icon without a Qt counterpart leaves the switch and gets no icon.
QMessageBox::Icon IconOf(MsgIcon icon) {
  switch (icon) {
    case MsgIcon::Error: return QMessageBox::Critical;
    case MsgIcon::Information: return QMessageBox::Information;
    case MsgIcon::Question: return QMessageBox::Question;
    case MsgIcon::None: break;
  }
  return QMessageBox::NoIcon;
}

}  // namespace

QtMessageBoxHost::QtMessageBoxHost(std::function<QWidget*()> parent,
                                   std::function<void()> beforeShow)
    : parent_(std::move(parent)), beforeShow_(std::move(beforeShow)) {}

MsgResult QtMessageBoxHost::show(const std::string& text, const std::string& title, MsgIcon icon,
                                 MsgButtons buttons, const std::string& detail) {
  // The hook comes before the parent is asked for, because it may show or hide the window that the
  // parent function then looks at.
  if (beforeShow_) beforeShow_();
  QMessageBox box(parent_ ? parent_() : nullptr);
  box.setWindowTitle(QString::fromStdString(title));
  // Plain text: a path or a projector's answer in a message is never markup.
  box.setTextFormat(Qt::PlainText);
  box.setText(QString::fromStdString(text));
  if (!detail.empty()) box.setInformativeText(QString::fromStdString(detail));
  box.setIcon(IconOf(icon));
  if (buttons == MsgButtons::YesNo) {
    QPushButton* yes = box.addButton(QMessageBox::Yes);
    QPushButton* no = box.addButton(QMessageBox::No);
    // No is both the default and the escape button, so Enter pressed at once, Escape or closing
    // the box all decline.
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes ? MsgResult::Yes : MsgResult::No;
  }
  box.setStandardButtons(QMessageBox::Ok);
  box.setDefaultButton(QMessageBox::Ok);
  box.exec();
  return MsgResult::Ok;
}

// "Lists|*.lst; *.txt|All|*.*" gives "Lists(*.lst *.txt)" and "All(*)".
QStringList NameFilters(const std::string& filter) {
  QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
  QStringList out;
  // Takes the parts in pairs; a last description without a pattern is dropped.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns;
    for (QString p : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
      p = p.trimmed();
      if (p == QLatin1String("*.*")) p = QStringLiteral("*");
      if (!p.isEmpty()) patterns << p;
    }
    if (patterns.isEmpty()) patterns << QStringLiteral("*");
    out << parts[i] + QLatin1Char('(') + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
  }
  // An empty filter splits into one part, which makes no pair, so the dialog still gets an entry
  // that matches every file.
  if (out.isEmpty()) out << QStringLiteral("(*)");
  return out;
}

QString StartFolder(const FileDialogRequest& request) {
  for (const std::string& s : {request.initialDir, request.fileName}) {
    if (s.empty()) continue;
    QFileInfo fi(Path(s));
    if (fi.isDir()) return fi.absoluteFilePath();
    // For "/data/gone.txt" this tries "/data"; when that is no folder either, the remembered file
    // name gets its turn.
    QFileInfo parent(fi.absolutePath());
    if (parent.isDir()) return parent.absoluteFilePath();
  }
  return {};
}

QtFileDialogHost::QtFileDialogHost(std::function<QWidget*()> parent,
                                   std::function<void()> beforeShow)
    : parent_(std::move(parent)), beforeShow_(std::move(beforeShow)) {}

std::optional<std::string> QtFileDialogHost::showOpen(const FileDialogRequest& request) {
  if (beforeShow_) beforeShow_();
  QFileDialog dialog(parent_ ? parent_() : nullptr);
  dialog.setObjectName(QStringLiteral("CommonDialog1"));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // The file and its folder must exist; the process's current directory is
  // never changed by a QFileDialog, and it has no read-only check box.
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setOption(QFileDialog::HideNameFilterDetails, true);
  dialog.setNameFilters(NameFilters(request.filter));
  QString folder = StartFolder(request);
  if (!folder.isEmpty()) dialog.setDirectory(folder);
  if (!request.fileName.empty()) {
    QFileInfo last(Path(request.fileName));
    // Preselects the remembered file only when the dialog opens in its folder, since the bare name
    // would otherwise point into another one.
    if (last.absolutePath() == folder) dialog.selectFile(last.fileName());
  }
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return std::nullopt;
  // Tidies "." and ".." out of the path by text alone, then returns it in the bytes the file
  // system uses.
  return QFile::encodeName(QDir::cleanPath(QFileInfo(chosen.first()).absoluteFilePath()))
      .toStdString();
}

}  // namespace upg::qt
