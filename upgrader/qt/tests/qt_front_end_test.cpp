// The Qt front end end to end: real widgets on the offscreen platform, the
// serial control on a pty with the emulated projector behind it, message
// boxes and the file dialog answered the way a user would.
#include <algorithm>
#include <functional>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "upgrader/package/tests/list_fixture.h"
#include "serial/serial_port.h"
#include "sim/projector/pty_projector.h"
#include "tests/support/temp_folder.h"
#include "upgrader/qt/dialogs.h"
#include "upgrader/qt/front_end.h"
#include "upgrader/qtcore/qt_serial_control.h"
#include "upgrader/qt/views.h"
#include "upgrader/common/messages.h"

namespace fs = std::filesystem;
using namespace upg;
using namespace upg::qt;

namespace {

using Clock = std::chrono::steady_clock;

using sim::PtyProjector;

struct ShownBox {
  QString title, text;
  QMessageBox::Icon icon;
  QStringList buttons;
  QString defaultButton;
  QString informativeText;
};

// Answers modal windows as they come up: message boxes from a queue of
// Yes/No answers (OK boxes are acknowledged), the file dialog through a
// scripted choice.
class ModalAnswerer {
 public:
  ModalAnswerer() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { answer(); });
    timer_.start();
  }
  std::vector<ShownBox> boxes;
  std::deque<bool> yes;  // answers for Yes/No boxes; No when empty
  // Called for each message box while it is up, before it is answered.
  std::function<void(QMessageBox*)> onBox;
  // Chosen file for the next file dialogs; empty string: cancel.
  std::deque<QString> files;
  struct SeenDialog {
    QString directory;
    QStringList filters;
    QFileDialog::FileMode mode;
  };
  std::vector<SeenDialog> dialogs;

 private:
  void answer() {
    QWidget* w = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
      ShownBox b{box->windowTitle(), box->text(), box->icon(), {}, {}, box->informativeText()};
      for (QAbstractButton* button : box->buttons()) b.buttons << button->text().remove('&');
      if (box->defaultButton()) b.defaultButton = box->defaultButton()->text().remove('&');
      boxes.push_back(b);
      if (onBox) onBox(box);
      if (box->button(QMessageBox::Yes)) {
        bool y = !yes.empty() && yes.front();
        if (!yes.empty()) yes.pop_front();
        box->button(y ? QMessageBox::Yes : QMessageBox::No)->click();
      } else {
        box->button(QMessageBox::Ok)->click();
      }
    } else if (auto* dialog = qobject_cast<QFileDialog*>(w)) {
      dialogs.push_back({dialog->directory().absolutePath(), dialog->nameFilters(), dialog->fileMode()});
      QString file = files.empty() ? QString() : files.front();
      if (!files.empty()) files.pop_front();
      if (file.isEmpty()) {
        dialog->reject();
      } else {
        dialog->selectFile(file);
        // What pressing Open does.
        QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
      }
    }
  }
  QTimer timer_;
};

// An image of `size` bytes whose first 32 bytes are 0xFF (byte sum 0x1FE0).
void WriteImage(const std::string& path, size_t size) {
  testfix::WriteImage(path, size, std::vector<uint8_t>(32, 0xFF));
}

void PumpFor(int ms) {
  auto t0 = Clock::now();
  while (Clock::now() - t0 < std::chrono::milliseconds(ms))
    QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A system that keeps the PC awake when asked, or refuses with `refusal`,
// and counts what it was asked.
class CountingInhibitor : public SleepInhibitor {
 public:
  int asked = 0, releases = 0;
  std::string refusal;

 protected:
  std::string acquire(const std::string&) override {
    ++asked;
    return refusal;
  }
  void letGo() override { ++releases; }
};

class FrontEndTest : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(folder + "/ports"); }
  void TearDown() override {
    fe.reset();
    projector.reset();
  }
  void StartProjector(sim::ProjectorOptions options = {}, int port = 3) {
    projector = std::make_unique<PtyProjector>(std::move(options));
    fs::create_symlink(projector->slavePath, folder + "/ports/COM" + std::to_string(port));
  }
  void MakeFrontEnd() {
    FrontEndOptions options;
    options.programFolder = folder;
    options.devFolder = devFolder;
    options.exitProcess = [this] { ++exits; };
    options.awake = awake ? awake : &agrees;
    fe = std::make_unique<FrontEnd>(options);
  }
  // A valid list in folder/lists whose uP image is named for `model`.
  std::string MakeList(const std::string& model) {
    std::string dir = folder + "/lists";
    fs::create_directories(dir);
    WriteImage(dir + "/up_" + model + ".bin", 262144);
    WriteImage(dir + "/scaler.bin", 2500000);
    std::string list = dir + "/upgrade.txt";
    testfix::WriteText(list, "[uP]up_" + model + ".bin\r\n[SCALER]scaler.bin\r\n[CHECKSUM1]1FE0\r\n"
                    "[CHECKSUM2]1fe0\r\n");
    return list;
  }
  MainWindowView& main() { return fe->views().mainWindow(); }
  // The window started with a remembered list for the projector's model
  // and its communication test passed: "Upgrade SW" is enabled, no box
  // is left in `answers`.
  void ReadyToUpgrade() {
    StartProjector();
    std::string list = MakeList("2640");
    testfix::WriteText(folder + "/settings.ini", "[RS232Set]\r\nCOM=3\r\n[PATH]\r\nFILE=" + list + "\r\n");
    MakeFrontEnd();
    fe->start();
    main().cmdTest->click();
    ASSERT_EQ(ButtonStates(), (std::vector<std::string>{"upgrade", "open", "test"}));
    answers.boxes.clear();
  }
  std::vector<std::string> ButtonStates() {
    return {main().cmdUpgradeSW->isEnabled() ? "upgrade" : "-",
            main().cmdOpenFile1->isEnabled() ? "open" : "-",
            main().cmdTest->isEnabled() ? "test" : "-"};
  }

  testsupport::TempFolder temp{"qt_front_end_test"};
  std::string folder = temp.path().string();
  std::unique_ptr<PtyProjector> projector;
  std::unique_ptr<FrontEnd> fe;
  std::string devFolder;  // the device tree behind the port dialog's tooltips; empty: /dev
  ModalAnswerer answers;
  int exits = 0;
  // What keeps the PC awake; null: one that always agrees, so that what a
  // test sees never depends on the machine's logind.
  SleepInhibitor* awake = nullptr;
  CountingInhibitor agrees;
};

const QString kTitleText = QStringLiteral("Firmware Upgrade Tool");

TEST_F(FrontEndTest, FirstStartShowsTheMainWindowReadyWithoutTalkingToTheProjector) {
  StartProjector();
  MakeFrontEnd();
  fe->start();
  PumpFor(300);

  // Only the main window is shown: the loader never is.
  QStringList shown;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible()) shown << w->objectName();
  EXPECT_EQ(shown, QStringList{"Form2"});

  MainWindowView& w = main();
  EXPECT_EQ(w.windowTitle(), "Firmware Upgrade Tool 1.1.6");
  // Fixed border without close, minimise or maximise buttons.
  Qt::WindowFlags flags = w.windowFlags();
  EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
  EXPECT_TRUE(flags & Qt::WindowTitleHint);
  EXPECT_FALSE(flags & (Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint |
                        Qt::WindowMaximizeButtonHint | Qt::WindowSystemMenuHint));
  EXPECT_EQ(w.minimumSize(), w.maximumSize());
  EXPECT_EQ(w.centralWidget()->size(), QSize(659, 153));
  EXPECT_EQ(w.pos(), QPoint(202, 195));

  // The menu bar: two items that act at once, then "&Options" with the
  // burn's verification, off on a first start.
  QList<QAction*> menu = w.menuBar()->actions();
  ASSERT_EQ(menu.size(), 3);
  EXPECT_EQ(menu[0]->text(), "&RS232");
  EXPECT_EQ(menu[1]->text(), "&Exit");
  EXPECT_EQ(menu[2]->text(), "&Options");
  EXPECT_EQ(menu[0]->menu(), nullptr);
  EXPECT_EQ(menu[1]->menu(), nullptr);
  ASSERT_NE(menu[2]->menu(), nullptr);
  EXPECT_EQ(menu[2]->menu()->actions(), (QList<QAction*>{w.verifyByData, w.verifyByChecksum}));
  EXPECT_EQ(w.verifyByData->text(), "Verify burn by reading back");
  EXPECT_EQ(w.verifyByChecksum->text(), "Verify burn by checksum (quick)");
  for (QAction* item : {w.verifyByData, w.verifyByChecksum}) {
    EXPECT_TRUE(item->isCheckable());
    EXPECT_FALSE(item->isChecked());
    EXPECT_TRUE(item->isEnabled());
  }
  EXPECT_TRUE(menu[0]->isEnabled() && menu[1]->isEnabled());

  struct Expected {
    QWidget* widget;
    QString text;
    QRect place;  // pixels, relative to the client area or to Frame1
  } table[] = {
      {w.cmdTest, "Projector communication test", {8, 32, 185, 73}},
      {w.Frame1, "Upgrade Projector Software", {208, 8, 441, 129}},
      {w.txtTxtSourceFilePath, "", {16, 24, 297, 27}},
      {w.lblSize, "", {320, 28, 57, 17}},
      {w.Label1_0, "Bytes", {390, 28, 33, 17}},
      {w.ProgressBar1, "", {16, 64, 297, 17}},
      {w.cmdOpenFile1, "Open File", {16, 88, 81, 33}},
      {w.cmdUpgradeSW, "Upgrade SW", {104, 88, 113, 33}},
      {w.lblFileCount, "", {294, 94, 131, 21}},
  };
  for (const Expected& e : table) {
    SCOPED_TRACE(e.widget->objectName().toStdString());
    QString text;
    if (auto* b = qobject_cast<QAbstractButton*>(e.widget)) text = b->text();
    if (auto* l = qobject_cast<QLabel*>(e.widget)) text = l->text();
    if (auto* g = qobject_cast<QGroupBox*>(e.widget)) text = g->title();
    if (auto* t = qobject_cast<QLineEdit*>(e.widget)) text = t->text();
    EXPECT_EQ(text, e.text);
    EXPECT_EQ(e.widget->geometry(), e.place);
    EXPECT_TRUE(e.widget->isVisible());
  }
  EXPECT_FALSE(w.txtTxtSourceFilePath->isEnabled());
  // The hidden controls never appear as widgets.
  for (const char* hidden : {"Text2", "StatusBar1", "cmdFlashSW2", "Command1", "Frame5", "Label5"})
    EXPECT_EQ(w.findChild<QWidget*>(hidden), nullptr) << hidden;

  // Arial, and MS Sans Serif for the path box, with their stand-ins.
  EXPECT_EQ(w.font().family(), "Arial");
  EXPECT_DOUBLE_EQ(w.font().pointSizeF(), 8.25);
  EXPECT_EQ(w.txtTxtSourceFilePath->font().family(), "MS Sans Serif");
  EXPECT_EQ(QFontInfo(w.txtTxtSourceFilePath->font()).family(), "Liberation Sans");

  // No settings: Upgrade SW off, the port open on COM3, nothing sent.
  EXPECT_EQ(ButtonStates(), (std::vector<std::string>{"-", "open", "test"}));
  EXPECT_TRUE(fe->comm().portOpen());
  EXPECT_EQ(fe->comm().commPort(), 3);
  EXPECT_TRUE(answers.boxes.empty());
  EXPECT_EQ(projector->received(), "");
  EXPECT_EQ(w.cursor().shape(), Qt::ArrowCursor);
}

// The PC is kept awake from the click on "Upgrade SW" until its handler has
// returned (here at the upgrade question answered No), and by nothing else.
TEST_F(FrontEndTest, UpgradeSwKeepsThePcAwakeUntilItsHandlerReturns) {
  CountingInhibitor inhibitor;
  awake = &inhibitor;
  ASSERT_NO_FATAL_FAILURE(ReadyToUpgrade());
  EXPECT_EQ(inhibitor.asked, 0) << "start-up and the communication test keep nothing awake";

  bool heldAtQuestion = false;
  answers.onBox = [&](QMessageBox*) { heldAtQuestion |= inhibitor.held(); };
  main().cmdUpgradeSW->click();
  answers.onBox = nullptr;

  ASSERT_FALSE(answers.boxes.empty());
  EXPECT_TRUE(answers.boxes[0].text.startsWith("This upgrading process may take 15 minutes."));
  EXPECT_TRUE(heldAtQuestion);
  EXPECT_EQ(inhibitor.asked, 1);
  EXPECT_EQ(inhibitor.releases, 1);
  EXPECT_FALSE(inhibitor.held());
  awake = nullptr;
}

// A system that will not keep the PC awake: the window says so in a box of
// its own before the upgrade's question, and the upgrade goes on.
TEST_F(FrontEndTest, UpgradeSwTellsThatThePcIsNotKeptAwakeBeforeItsQuestion) {
  CountingInhibitor refuses;
  refuses.refusal = "logind refused: not on a seat";
  awake = &refuses;
  ASSERT_NO_FATAL_FAILURE(ReadyToUpgrade());

  main().cmdUpgradeSW->click();
  ASSERT_EQ(answers.boxes.size(), 2u);
  EXPECT_EQ(answers.boxes[0].text.toStdString(), upg::StayAwakeRefusedMessage(refuses.refusal));
  EXPECT_EQ(answers.boxes[0].icon, QMessageBox::Information);
  EXPECT_EQ(answers.boxes[0].title, kTitleText);
  EXPECT_TRUE(answers.boxes[1].text.startsWith("This upgrading process may take 15 minutes."));
  EXPECT_EQ(refuses.asked, 1);
  EXPECT_EQ(refuses.releases, 0);
  awake = nullptr;
}

TEST_F(FrontEndTest, StartUpWithARememberedListChecksTheProjectorsModel) {
  struct Case {
    std::string model;
    std::vector<std::string> buttons;
    QStringList messages;
  } cases[] = {
      {"2640", {"upgrade", "open", "test"}, {}},
      {"5480", {"-", "open", "test"}, {upg::kModelMismatch}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    fe.reset();
    projector.reset();
    fs::remove_all(folder);
    fs::create_directories(folder + "/ports");
    answers.boxes.clear();

    sim::ProjectorOptions options;
    options.model = c.model;
    StartProjector(options);
    std::string list = MakeList("2640");
    testfix::WriteText(folder + "/settings.ini", "[RS232Set]\r\nCOM=3\r\n[PATH]\r\nFILE=" + list + "\r\n");
    MakeFrontEnd();
    fe->start();

    EXPECT_EQ(ButtonStates(), c.buttons);
    QStringList messages;
    for (const ShownBox& b : answers.boxes) {
      messages << b.text;
      EXPECT_EQ(b.title, kTitleText);
      EXPECT_EQ(b.icon, QMessageBox::Critical);
      // The model reported and the one the list is for, below the text.
      EXPECT_EQ(b.informativeText.toStdString(),
                "The projector reports \"QM" + c.model + "\"; the list is for model 2640 (its uP "
                "image " + fe->app().gUPFile + ").");
    }
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(main().txtTxtSourceFilePath->text().toStdString(), list);
    EXPECT_EQ(main().lblSize->text(), "262144");
    std::string sent = projector->received();
    EXPECT_NE(sent.find("ky nop\r"), std::string::npos) << sent;
    EXPECT_NE(sent.find("op model.name ?\r"), std::string::npos) << sent;
  }
}

TEST_F(FrontEndTest, StartUpReportsAPortThatIsBusyOrMissing) {
  struct Case {
    bool busy;
    QString message;
    std::string why;  // after the device tried, in the informative text
  } cases[] = {
      {true, QString::fromStdString(upg::PortInUseMessage("3")), "another program holds it"},
      {false, QString::fromStdString(upg::PortInvalidMessage("1")), "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.busy ? "busy" : "missing");
    fe.reset();
    projector.reset();
    fs::remove_all(folder + "/ports");
    fs::create_directories(folder + "/ports");
    answers.boxes.clear();
    serial::OpenResult holder;
    if (c.busy) {
      StartProjector();
      holder = serial::OpenExclusive(projector->slavePath, 38400);
      ASSERT_EQ(holder.status, serial::OpenStatus::Ok);
    } else {
      fs::create_symlink("/nonexistent/ttyQ7", folder + "/ports/COM3");
    }
    MakeFrontEnd();
    fe->start();
    serial::Close(holder.fd);

    ASSERT_EQ(answers.boxes.size(), 1u);
    EXPECT_EQ(answers.boxes[0].text, c.message);
    // Below it: the device that was tried, through which link, and why not.
    const std::string target = c.busy ? projector->slavePath : "/nonexistent/ttyQ7";
    EXPECT_EQ(answers.boxes[0].informativeText.toStdString(),
              "COM3 is " + folder + "/ports/COM3 -> " + target + ": " + c.why + ".");
    EXPECT_EQ(answers.boxes[0].title, kTitleText);
    EXPECT_EQ(answers.boxes[0].icon, QMessageBox::Critical);
    EXPECT_EQ(answers.boxes[0].buttons, QStringList{"OK"});
    EXPECT_EQ(ButtonStates(), (std::vector<std::string>{"-", "-", "-"}));
    EXPECT_TRUE(main().isVisible());
    EXPECT_FALSE(fe->comm().portOpen());
  }
}

TEST_F(FrontEndTest, PortDialogOkOpensTheChosenPortAndItsCloseBoxDestroysIt) {
  StartProjector();
  PtyProjector second;
  fs::create_symlink(second.slavePath, folder + "/ports/COM4");
  MakeFrontEnd();
  fe->start();
  ASSERT_TRUE(answers.boxes.empty());

  main().RS_232->trigger();
  PortDialogView* dialog = fe->views().portDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(main().isEnabled());  // modeless: the main window stays usable
  EXPECT_EQ(dialog->windowTitle(), "RS232 Com Port");
  EXPECT_FALSE(dialog->windowFlags() & Qt::CustomizeWindowHint);  // the usual buttons
  EXPECT_EQ(dialog->size(), QSize(214, 108));
  EXPECT_EQ(dialog->Label8->text(), "COM:");
  EXPECT_TRUE(dialog->Label8->alignment() & Qt::AlignRight);
  EXPECT_TRUE(dialog->Label8->font().bold());
  EXPECT_DOUBLE_EQ(dialog->Label8->font().pointSizeF(), 9.75);
  EXPECT_EQ(dialog->Label8->geometry(), QRect(16, 16, 73, 17));
  EXPECT_EQ(dialog->Combo_Com->geometry(), QRect(104, 16, 89, 22));
  EXPECT_EQ(dialog->RS232->text(), "OK");
  EXPECT_EQ(dialog->RS232->geometry(), QRect(120, 56, 81, 41));
  QComboBox* combo = dialog->Combo_Com;
  EXPECT_TRUE(combo->isEditable());
  ASSERT_EQ(combo->count(), 255);
  EXPECT_EQ(combo->itemText(0), "1");
  EXPECT_EQ(combo->itemText(254), "255");
  EXPECT_EQ(combo->currentText(), "1");

  // The user types a port that works and presses OK.
  combo->lineEdit()->setText("4");
  dialog->RS232->click();
  EXPECT_TRUE(answers.boxes.empty());
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_TRUE(fe->comm().portOpen());
  EXPECT_EQ(fe->comm().commPort(), 4);
  EXPECT_NE(testfix::ReadText(folder + "/settings.ini").find("COM=4"), std::string::npos);
  EXPECT_EQ(ButtonStates(), (std::vector<std::string>{"-", "open", "test"}));

  // Then one that another program holds: the message names it, the field
  // goes back to the port in force before, and the dialog stays up.
  serial::OpenResult holder = serial::OpenExclusive(projector->slavePath, 38400);
  ASSERT_EQ(holder.status, serial::OpenStatus::Ok);
  main().RS_232->trigger();
  ASSERT_EQ(fe->views().portDialog(), dialog);
  EXPECT_TRUE(dialog->isVisible());
  combo->lineEdit()->setText("3");
  dialog->RS232->click();
  serial::Close(holder.fd);
  ASSERT_EQ(answers.boxes.size(), 1u);
  EXPECT_EQ(answers.boxes[0].text,
            "COM3 is currently being used by another program.  Please close that program and "
            "try again.");
  EXPECT_EQ(combo->currentText(), "4");
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_FALSE(fe->comm().portOpen());
  EXPECT_EQ(ButtonStates(), (std::vector<std::string>{"-", "-", "-"}));
  EXPECT_NE(testfix::ReadText(folder + "/settings.ini").find("COM=4"), std::string::npos);

  // The close box destroys the dialog; the next use makes a new one.
  QPointer<PortDialogView> old = dialog;
  dialog->close();
  EXPECT_EQ(fe->app().comSet, nullptr);
  EXPECT_EQ(fe->views().portDialog(), nullptr);
  EXPECT_FALSE(old && old->isVisible());
  main().RS_232->trigger();
  ASSERT_NE(fe->views().portDialog(), nullptr);
  EXPECT_TRUE(fe->views().portDialog()->isVisible());
  EXPECT_EQ(fe->views().portDialog()->Combo_Com->count(), 255);
}

// The items stay "1" to "255"; one whose port exists carries what it is
// as its tooltip, and a port linked while the dialog is hidden shows the
// next time it is shown.
TEST_F(FrontEndTest, PortDialogItemsOfPortsThatExistCarryTheirDescription) {
  StartProjector();  // ports/COM3
  devFolder = folder + "/dev";
  fs::create_directories(devFolder);
  for (const char* d : {"ttyS0", "ttyUSB0"}) testfix::WriteText(devFolder + "/" + d, "");
  MakeFrontEnd();
  fe->start();
  main().RS_232->trigger();
  ASSERT_NE(fe->views().portDialog(), nullptr);
  QComboBox* combo = fe->views().portDialog()->Combo_Com;
  auto tips = [combo] {
    std::map<int, QString> shown;
    for (int i = 0; i < combo->count(); ++i) {
      const QString tip = combo->itemData(i, Qt::ToolTipRole).toString();
      if (!tip.isEmpty()) shown[i + 1] = tip;
    }
    return shown;
  };
  ASSERT_EQ(combo->count(), 255);
  EXPECT_EQ(combo->itemText(254), "255");
  const QString com3 = QString::fromStdString(folder + "/ports/COM3 -> " + projector->slavePath);
  EXPECT_EQ(tips(), (std::map<int, QString>{{1, QString::fromStdString(devFolder + "/ttyS0")},
                                            {3, com3}}));

  combo->lineEdit()->setText("3");
  fe->views().portDialog()->RS232->click();
  ASSERT_FALSE(fe->views().portDialog()->isVisible());
  fs::create_symlink(devFolder + "/ttyUSB0", folder + "/ports/COM7");
  main().RS_232->trigger();
  ASSERT_TRUE(fe->views().portDialog()->isVisible());
  EXPECT_EQ(tips()[7], QString::fromStdString(folder + "/ports/COM7 -> " + devFolder + "/ttyUSB0"));
  EXPECT_EQ(tips().size(), 3u);
  EXPECT_EQ(combo->itemText(6), "7");
}

TEST_F(FrontEndTest, OpenFileChoosesTheListInTheDialogAndRemembersIt) {
  StartProjector();
  MakeFrontEnd();
  fe->start();
  std::string list = MakeList("2640");

  answers.files.push_back(QString::fromStdString(list));
  main().cmdOpenFile1->click();
  ASSERT_EQ(answers.dialogs.size(), 1u);
  EXPECT_EQ(answers.dialogs[0].mode, QFileDialog::ExistingFile);
  // The dialog lists the two descriptions (blanks at their edges trimmed);
  // the second entry shows every file.
  EXPECT_EQ(answers.dialogs[0].filters, (QStringList{"Txt Files (*.txt) (*.txt)", "(*.*) (*)"}));
  EXPECT_EQ(main().txtTxtSourceFilePath->text().toStdString(), list);
  EXPECT_NE(testfix::ReadText(folder + "/settings.ini").find("FILE=" + list), std::string::npos);
  EXPECT_TRUE(answers.boxes.empty());
  EXPECT_EQ(ButtonStates(), (std::vector<std::string>{"upgrade", "open", "test"}));

  // The next opening starts in the remembered file's folder; a cancel keeps
  // the choice and validates it again.
  answers.files.push_back(QString());
  main().cmdOpenFile1->click();
  ASSERT_EQ(answers.dialogs.size(), 2u);
  EXPECT_EQ(answers.dialogs[1].directory.toStdString(), folder + "/lists");
  EXPECT_EQ(main().txtTxtSourceFilePath->text().toStdString(), list);
  EXPECT_EQ(ButtonStates(), (std::vector<std::string>{"upgrade", "open", "test"}));
}

TEST_F(FrontEndTest, TheProgressWindowStaysOnTopWhileTheToolRunsAndHidesAfterIt) {
  StartProjector();
  // The ISP tool: says what it was given, burns for a moment with a dot
  // every 50 ms, leaves the mark of a successful run in its log.
  std::string tool = folder + "/vt5280isp";
  testfix::WriteText(tool, "#!/bin/sh\necho \"burning $*\"\nprintf '\\nBurning flash.'\n"
                  "i=0; while [ $i -lt 30 ]; do printf .; sleep 0.05; i=$((i+1)); done\n"
                  "printf 'Done!\\n'\n"
                  "printf 'Command: 0503 0000 fafd ' > log.txt\n");
  fs::permissions(tool, fs::perms::owner_all);
  MakeFrontEnd();
  fe->start();
  std::string list = MakeList("2640");
  fe->app().ReadListFile(list);  // validated, as "Open File" leaves it

  struct Sample {
    bool shown, onTop, tool, consoleShown, busyCursor;
    QString burn;
  };
  std::vector<Sample> samples;
  QTimer sampler;
  sampler.setInterval(50);
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    ProgressView* p = fe->views().progress();
    if (!p) return;
    samples.push_back({p->isVisible(), bool(p->windowFlags() & Qt::WindowStaysOnTopHint),
                       (p->windowFlags() & Qt::Tool) == Qt::Tool,
                       fe->views().console().isVisible(),
                       main().cursor().shape() == Qt::WaitCursor, p->burnText->text()});
  });
  sampler.start();
  fe->dispatch("cmdFlashSW2_Click", [&] { fe->app().cmdFlashSW2_Click(); });
  sampler.stop();

  int running = 0;
  for (const Sample& s : samples)
    if (s.shown) {
      ++running;
      EXPECT_TRUE(s.onTop && s.tool && s.consoleShown && s.busyCursor);
    }
  EXPECT_GT(running, 5);
  // The burn's percentage showed below the elapsed time while it went on.
  EXPECT_TRUE(std::any_of(samples.begin(), samples.end(), [](const Sample& s) {
    return s.shown && s.burn.startsWith("Burning flash  ") && s.burn.contains(" %");
  }));
  ProgressView* progress = fe->views().progress();
  ASSERT_NE(progress, nullptr);
  EXPECT_FALSE(progress->isVisible());
  EXPECT_FALSE(progress->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(progress->windowTitle(), "Orvane Firmware Upgrade Tool");
  // Form3's own 379 x 155 and the burn's text and bar below.
  EXPECT_EQ(progress->size(), QSize(379, 155 + 52));
  EXPECT_EQ(progress->Label2->geometry().bottom() < progress->burnText->geometry().top(), true);
  EXPECT_EQ(progress->burnText->text(), "") << "no burn shows once the tool has ended";
  EXPECT_EQ(progress->Label3->text(), "Elapsed time:");
  EXPECT_FALSE(fe->views().console().isVisible());
  EXPECT_NE(fe->views().console().toPlainText().indexOf(
                "burning -c 3 -l VT5280_CFI_DRIVER.BIN -d 7 -b 115200 -p "),
            -1)
      << fe->views().console().toPlainText().toStdString();

  ASSERT_EQ(answers.boxes.size(), 1u);
  EXPECT_EQ(answers.boxes[0].icon, QMessageBox::Information);
  EXPECT_TRUE(answers.boxes[0].text.startsWith("Download complete."));
  EXPECT_EQ(main().cursor().shape(), Qt::ArrowCursor);
  EXPECT_FALSE(fe->comm().portOpen());
  EXPECT_NE(projector->received().find("op dlgf\r"), std::string::npos);
}

TEST_F(FrontEndTest, AnUpgradeRefusedBeforeSendingLeavesTheWindowAsItWas) {
  // The program folder lacks the flash driver: "Upgrade SW" is refused
  // after the question, before anything is sent, and the window is usable
  // as it was: the three buttons, the port menu, the normal pointer.
  StartProjector();
  testfix::WriteText(folder + "/vt5280isp", "#!/bin/sh\nexit 0\n");
  fs::permissions(folder + "/vt5280isp", fs::perms::owner_all);
  const std::string list = MakeList("2640");
  testfix::WriteText(folder + "/settings.ini", "[RS232Set]\r\nCOM=3\r\n[PATH]\r\nFILE=" + list + "\r\n");
  MakeFrontEnd();
  fe->start();
  ASSERT_EQ(ButtonStates(), (std::vector<std::string>{"upgrade", "open", "test"}));
  const size_t heardAtStart = projector->received().size();

  answers.yes = {true};
  main().cmdUpgradeSW->click();
  PumpFor(100);

  ASSERT_EQ(answers.boxes.size(), 2u);
  EXPECT_EQ(answers.boxes[1].text.toStdString(),
            "The upgrade cannot start: the flash driver " + folder +
                "/VT5280_CFI_DRIVER.BIN cannot be read (No such file or directory). Nothing was "
                "sent to the projector.");
  EXPECT_EQ(answers.boxes[1].icon, QMessageBox::Critical);
  EXPECT_EQ(projector->received().size(), heardAtStart) << projector->received();
  EXPECT_EQ(ButtonStates(), (std::vector<std::string>{"upgrade", "open", "test"}));
  EXPECT_TRUE(main().RS_232->isEnabled());
  EXPECT_TRUE(main().pExit->isEnabled());
  EXPECT_EQ(main().cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(fe->app().outcome.result, UpgradeResult::Refused);
  // The refusal is the window's line in the upgrade history.
  const std::string history = testfix::ReadText(folder + "/history.jsonl");
  EXPECT_EQ(std::count(history.begin(), history.end(), '\n'), 1) << history;
  for (const std::string& field : {std::string("\"front_end\":\"window\""),
                                   "\"device\":\"" + folder + "/ports/COM3\"",
                                   std::string("\"outcome\":\"refused\"")})
    EXPECT_NE(history.find(field), std::string::npos) << field << "\nnot in\n" << history;
}

TEST_F(FrontEndTest, ExitAndCloseRequestsAskAndEndTheProgram) {
  StartProjector();
  MakeFrontEnd();
  fe->start();

  // Exit: "Exit this program?" with No as the default; No keeps running.
  answers.yes = {false, true};
  main().pExit->trigger();
  ASSERT_EQ(answers.boxes.size(), 1u);
  EXPECT_EQ(answers.boxes[0].text, "Exit this program?");
  EXPECT_EQ(answers.boxes[0].icon, QMessageBox::Question);
  EXPECT_EQ(answers.boxes[0].buttons, (QStringList{"Yes", "No"}));
  EXPECT_EQ(answers.boxes[0].defaultButton, "No");
  EXPECT_EQ(exits, 0);
  main().pExit->trigger();
  EXPECT_EQ(exits, 1);

  // A close request while idle ends the program without a question and
  // releases the port.
  fe->comm().setPortOpen(true);
  main().close();
  EXPECT_EQ(answers.boxes.size(), 2u);
  EXPECT_EQ(exits, 2);
  EXPECT_FALSE(fe->comm().portOpen());
}

// The two verification items are exclusive: each click sets the App's
// mode and remembers it beside the port, clicking the checked one turns the
// verification off; a remembered choice shows checked at the next start,
// and both items are off while a download has the menus off.
TEST_F(FrontEndTest, VerifyBurnMenuItemsAreExclusiveAndRememberTheChoice) {
  StartProjector();
  MakeFrontEnd();
  fe->start();
  QAction* data = main().verifyByData;
  QAction* sum = main().verifyByChecksum;
  struct Step {
    QAction* clicked;
    VerifyMode mode;
    const char* remembered;
  } steps[] = {
      {data, VerifyMode::Data, "VERIFY=data"},
      {sum, VerifyMode::Checksum, "VERIFY=checksum"},
      {sum, VerifyMode::None, "VERIFY=0"},
      {data, VerifyMode::Data, "VERIFY=data"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.remembered);
    step.clicked->trigger();
    EXPECT_EQ(fe->app().verifyBurn, step.mode);
    EXPECT_EQ(data->isChecked(), step.mode == VerifyMode::Data);
    EXPECT_EQ(sum->isChecked(), step.mode == VerifyMode::Checksum);
    const std::string ini = testfix::ReadText(folder + "/settings.ini");
    EXPECT_NE(ini.find(step.remembered), std::string::npos) << ini;
    EXPECT_EQ(ini.find("COM="), std::string::npos) << "no port was chosen: none is remembered";
  }

  fe->dispatch("Disable_object", [&] { fe->app().Disable_object(); });
  EXPECT_FALSE(data->isEnabled() || sum->isEnabled());
  fe->dispatch("Enable_object", [&] { fe->app().Enable_object(); });
  EXPECT_TRUE(data->isEnabled() && sum->isEnabled());

  fe.reset();
  MakeFrontEnd();
  fe->start();
  EXPECT_EQ(fe->app().verifyBurn, VerifyMode::Data);
  EXPECT_TRUE(main().verifyByData->isChecked());
  EXPECT_FALSE(main().verifyByChecksum->isChecked());
}

// A burn that fails twice: the box says the system's message as its text
// and the tool's failure as its informative text.
TEST_F(FrontEndTest, FailedBurnShowsTheToolsFailureAsInformativeText) {
  StartProjector();
  const std::string tool = folder + "/vt5280isp";
  testfix::WriteText(tool, "#!/bin/sh\nprintf 'Command: 0101 ' > log.txt\nexit 5\n");
  fs::permissions(tool, fs::perms::owner_all);
  MakeFrontEnd();
  fe->start();
  const std::string list = MakeList("2640");
  fe->dispatch("ReadListFile", [&] { fe->app().ReadListFile(list); });
  ASSERT_TRUE(fe->app().form2.ListFileOK);
  answers.boxes.clear();
  fe->dispatch("cmdFlashSW2_Click", [&] { fe->app().cmdFlashSW2_Click(); });

  ASSERT_EQ(answers.boxes.size(), 1u);
  EXPECT_EQ(answers.boxes[0].text, upg::kCommFailed);
  EXPECT_EQ(answers.boxes[0].informativeText,
            "vt5280isp ended with status 5: data verification failed (the flash differs from the image).");
  EXPECT_EQ(answers.boxes[0].icon, QMessageBox::Critical);
  EXPECT_EQ(fe->app().outcome.error, upg::kCommFailed);

  // Boxes without a detail have no informative text.
  QtMessageBoxHost host;
  host.show("plain", "Firmware Upgrade Tool", MsgIcon::Information, MsgButtons::Ok);
  ASSERT_EQ(answers.boxes.size(), 2u);
  EXPECT_EQ(answers.boxes[1].text, "plain");
  EXPECT_EQ(answers.boxes[1].informativeText, "");
}

bool Alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH); }

// A close request while the ISP tool burns asks first. Yes ends the tool
// (the real process host stops it) and the program, and the upgrade that
// ran unwinds as stopped, claiming nothing; No lets the burn go on to its
// own end.
TEST_F(FrontEndTest, ClosingWhileTheToolRunsEndsTheToolOnlyWhenConfirmed) {
  struct Case {
    const char* name;
    bool yes;
  } cases[] = {{"confirmed", true}, {"declined", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fe.reset();
    projector.reset();
    fs::remove_all(folder);
    fs::create_directories(folder + "/ports");
    answers.boxes.clear();
    exits = 0;
    StartProjector();
    // The tool: tells its pid, burns for 3 s, leaves the mark of a good run.
    const std::string tool = folder + "/vt5280isp";
    testfix::WriteText(tool, "#!/bin/sh\necho $$ > tool.pid\necho burning\nsleep 3\n"
                             "printf '\\r\\nCommand: 0503 0000 fafd ' > log.txt\n");
    fs::permissions(tool, fs::perms::owner_all);
    MakeFrontEnd();
    fe->start();
    const std::string list = MakeList("2640");
    fe->dispatch("ReadListFile", [&] { fe->app().ReadListFile(list); });
    ASSERT_TRUE(fe->app().form2.ListFileOK);

    pid_t toolPid = -1;
    bool aliveAfterClose = false;
    Clock::time_point closedAt;
    QTimer closer;
    closer.setInterval(50);
    QObject::connect(&closer, &QTimer::timeout, [&] {
      const std::string pid = testfix::ReadText(folder + "/tool.pid");
      if (pid.empty() || !fe->views().console().isVisible()) return;
      closer.stop();
      toolPid = std::stoi(pid);
      answers.yes = {c.yes};
      closedAt = Clock::now();
      main().close();  // inside the download's own wait, as a user's Alt+F4 comes
      aliveAfterClose = Alive(toolPid);
    });
    closer.start();
    fe->dispatch("cmdFlashSW2_Click", [&] { fe->app().cmdFlashSW2_Click(); });
    const auto afterClose = Clock::now() - closedAt;
    closer.stop();

    ASSERT_GT(toolPid, 0) << "the tool never ran";
    ASSERT_GE(answers.boxes.size(), 1u);
    EXPECT_EQ(answers.boxes[0].text, "now, the projector will become damaged. Are you sure?");
    EXPECT_EQ(answers.boxes[0].icon, QMessageBox::Question);
    EXPECT_FALSE(Alive(toolPid));
    QStringList shown;
    for (const ShownBox& b : answers.boxes) shown << b.text;
    const bool claimed = shown.join("\n").contains("Download complete.");
    if (c.yes) {
      EXPECT_FALSE(aliveAfterClose) << "the tool outlived the close";
      EXPECT_EQ(exits, 1);
      EXPECT_LT(afterClose, std::chrono::milliseconds(1500)) << "the download went on after the close";
      EXPECT_EQ(fe->app().outcome.result, UpgradeResult::Stopped);
      EXPECT_FALSE(claimed) << shown.join("\n").toStdString();
      EXPECT_FALSE(fe->comm().portOpen());
    } else {
      EXPECT_TRUE(aliveAfterClose);
      EXPECT_EQ(exits, 0);
      EXPECT_EQ(fe->app().outcome.result, UpgradeResult::Completed);
      EXPECT_TRUE(claimed) << shown.join("\n").toStdString();
    }
    EXPECT_FALSE(fe->app().form2.UpgradeRunning);
  }
}

}  // namespace
