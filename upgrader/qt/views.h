// The upgrader's windows on Qt widgets. Each view shows one window state
// object of the App (forms.h) and forwards the user's clicks to the App's
// handlers; sync() brings the widgets up to date with the state and is
// cheap enough to run after every handler and every event-loop pass.
#pragma once

#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "upgrader/shell/app.h"

class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace upg::qt {

// Runs an App handler on behalf of a widget: the front end keeps
// exceptions out of Qt and syncs the views afterwards.
using Dispatch = std::function<void(const char* what, const std::function<void()>& handler)>;

// Twips to pixels at 96 dpi (15 twips to a pixel), rounded.
constexpr int Px(int twips) { return (twips + 7) / 15; }

// The main window Form2: fixed size, no close/minimise/maximise buttons,
// the menu bar with its two items that act at once and the "&Options" menu,
// the visible controls at their places.
// Its hidden controls have no widgets; their state lives in the App.
class MainWindowView : public QMainWindow {
 public:
  MainWindowView(App& app, Dispatch dispatch);
  void sync();

  QAction* RS_232 = nullptr;
  QAction* pExit = nullptr;
  // Under "&Options", exclusive: "Verify burn by reading back" and
  // "Verify burn by checksum (quick)".
  QAction* verifyByData = nullptr;
  QAction* verifyByChecksum = nullptr;
  QPushButton* cmdTest = nullptr;
  QGroupBox* Frame1 = nullptr;
  QLineEdit* txtTxtSourceFilePath = nullptr;
  QLabel* lblSize = nullptr;
  QLabel* Label1_0 = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QPushButton* cmdOpenFile1 = nullptr;
  QPushButton* cmdUpgradeSW = nullptr;
  QLabel* lblFileCount = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  App& app_;
  Dispatch dispatch_;
};

// What each COM number that leads somewhere is (its device, a link's
// target, the adapter behind it), by number.
using PortDescriptions = std::function<std::map<int, std::string>()>;

// The port dialog COM_Set: modeless and sizable. Its close box destroys
// the App's dialog state; the front end then drops this view. An item
// whose port exists carries its description as its tooltip, asked for
// each time the dialog is filled or shown.
class PortDialogView : public QWidget {
 public:
  PortDialogView(App& app, Dispatch dispatch, PortDescriptions describe = {});
  void sync();

  QLabel* Label8 = nullptr;
  QComboBox* Combo_Com = nullptr;
  QPushButton* RS232 = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void describeItems();

  App& app_;
  Dispatch dispatch_;
  PortDescriptions describe_;
  std::vector<std::string> shownItems_;
};

// The progress window Form3: no control box, not in the task bar, above
// every other window while its topMost flag is set. Below its labels, the
// tool's burn: phase, percentage and time left, and a bar.
class ProgressView : public QWidget {
 public:
  explicit ProgressView(App& app);
  void sync();

  QLabel* Label1 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* burnText = nullptr;
  QProgressBar* burnBar = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  static Qt::WindowFlags flagsFor(bool topMost);
  void syncBurn();
  App& app_;
  bool topMost_ = false;
};

// A small read-only window with the ISP tool's console output, beside the
// progress window while the tool runs.
class ConsoleView : public QPlainTextEdit {
 public:
  ConsoleView();
  void begin(const QWidget* beside);  // a run starts: clear and show
  void append(const std::string& text);
  void end();  // the run is over
  void placeBeside(const QWidget* window);

 private:
  bool placed_ = false;
};

// All windows of one App.
class Views {
 public:
  Views(App& app, Dispatch dispatch);
  ~Views();
  void sync();

  MainWindowView& mainWindow() { return *main_; }
  PortDialogView* portDialog() { return port_; }
  ProgressView* progress() { return progress_; }
  ConsoleView& console() { return *console_; }
  // Where the port dialog's tooltips come from; none: no tooltips.
  void describePorts(PortDescriptions describe) { describe_ = std::move(describe); }

 private:
  App& app_;
  Dispatch dispatch_;
  PortDescriptions describe_;
  std::unique_ptr<MainWindowView> main_;
  QPointer<PortDialogView> port_;
  QPointer<ProgressView> progress_;
  std::unique_ptr<ConsoleView> console_;
  bool syncing_ = false;
};

}  // namespace upg::qt
