// Message boxes and the open-file dialog on Qt widgets.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>

#include "upgrader/common/host.h"

class QWidget;

namespace upg::qt {

class QtMessageBoxHost : public MessageBoxHost {
 public:
  // `parent` gives the window a box centres on (may return null);
  // `beforeShow` runs first (the front end brings its windows up to date).
  explicit QtMessageBoxHost(std::function<QWidget*()> parent = {},
                            std::function<void()> beforeShow = {});
  // The detail is the box's informative text, below the text.
  MsgResult show(const std::string& text, const std::string& title, MsgIcon icon,
                 MsgButtons buttons, const std::string& detail = {}) override;

 private:
  std::function<QWidget*()> parent_;
  std::function<void()> beforeShow_;
};

class QtFileDialogHost : public FileDialogHost {
 public:
  explicit QtFileDialogHost(std::function<QWidget*()> parent = {},
                            std::function<void()> beforeShow = {});
  std::optional<std::string> showOpen(const FileDialogRequest& request) override;

 private:
  std::function<QWidget*()> parent_;
  std::function<void()> beforeShow_;
};

// "desc|pattern|desc|pattern" as Qt name filters "desc(patterns)"; the
// description stays as given and is what the dialog lists. "*.*" means
// every file, as on Windows, so it becomes "*" (a Linux file name need not
// hold a dot); several patterns split by ';' become a blank-separated list.
QStringList NameFilters(const std::string& filter);

// The folder the dialog opens in: the initial directory when it is a
// folder, the folder of the file it names otherwise, else the folder of
// the remembered file name; empty when none of them leads anywhere.
QString StartFolder(const FileDialogRequest& request);

}  // namespace upg::qt
