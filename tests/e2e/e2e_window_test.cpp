// The windowed front end driven by clicks on the offscreen platform: the
// user picks the list in the file dialog, presses "Upgrade SW" and answers
// Yes; the real vt5280isp burns the scaler through the projector emulator.
#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <deque>

#include "e2e_fixture.h"
#include "upgrader/qt/front_end.h"
#include "upgrader/qt/views.h"

namespace e2e {
namespace {

// Answers modal windows as they come up: Yes to questions, OK to
// messages, the file dialog with the next scripted choice.
class Answerer {
 public:
  Answerer() {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Answer(); });
    timer_.start();
  }
  std::vector<std::string> boxes;  // texts of the message boxes, in order
  std::deque<QString> files;

 private:
  void Answer() {
    QWidget* w = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
      boxes.push_back(box->text().toStdString());
      QAbstractButton* b = box->button(QMessageBox::Yes);
      if (!b) b = box->button(QMessageBox::Ok);
      if (b) b->click();
    } else if (auto* dialog = qobject_cast<QFileDialog*>(w)) {
      if (files.empty()) {
        dialog->reject();
        return;
      }
      dialog->selectFile(files.front());
      files.pop_front();
      QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
    }
  }
  QTimer timer_;
};

// A system that always keeps the PC awake when asked, so that the boxes a
// test sees never depend on the machine's logind.
class AgreeingInhibitor : public upg::SleepInhibitor {
 protected:
  std::string acquire(const std::string&) override { return {}; }
  void letGo() override {}
};

class WindowE2eTest : public E2eTest {
 protected:
  void MakeFrontEnd() {
    upg::qt::FrontEndOptions o;
    o.programFolder = program_.string();
    o.exitProcess = [] {};
    o.awake = &awake_;
    fe = std::make_unique<upg::qt::FrontEnd>(o);
    fe->start();
  }
  void TearDown() override {
    fe.reset();
  }
  upg::qt::MainWindowView& main() { return fe->views().mainWindow(); }

  // The user chooses the package's list with "Open File".
  void OpenList() {
    answers.files.push_back(QString::fromStdString(list_.string()));
    main().cmdOpenFile1->click();
    EXPECT_EQ(main().txtTxtSourceFilePath->text().toStdString(), list_.string());
  }

  Answerer answers;
  AgreeingInhibitor awake_;
  std::unique_ptr<upg::qt::FrontEnd> fe;
};

TEST_F(WindowE2eTest, ClickingUpgradeSwUpgradesBothImages) {
  StartEmulator();
  Spit(program_ / "settings.ini", "[RS232Set]\r\nCOM=3\r\n");
  MakeFrontEnd();
  ASSERT_TRUE(answers.boxes.empty()) << answers.boxes[0];
  OpenList();
  ASSERT_TRUE(main().cmdUpgradeSW->isEnabled());

  // The whole upgrade runs inside the click, with the question answered Yes.
  main().cmdUpgradeSW->click();
  EXPECT_EQ(emulator_->Stop(), 0) << emulator_->output();

  ASSERT_EQ(answers.boxes.size(), 2u) << answers.boxes.back();
  EXPECT_NE(answers.boxes[0].find("Do you want to continue?"), std::string::npos);
  EXPECT_EQ(answers.boxes[1], kComplete);
  EXPECT_EQ(fe->app().form2.StatusBar1.simpleText, kComplete);
  EXPECT_TRUE(main().cmdUpgradeSW->isEnabled());
  EXPECT_TRUE(DumpOf("up.bin") == up_) << "uP image differs";
  EXPECT_TRUE(DumpOf("flash7.bin") == scaler_) << "scaler image differs";
  EXPECT_TRUE(SramHoldsTheDriver()) << "driver differs";
}

TEST_F(WindowE2eTest, AWrongModelLeavesUpgradeSwDisabled) {
  StartEmulator({"--model", "5480"});
  Spit(program_ / "settings.ini", "[RS232Set]\r\nCOM=3\r\n");
  MakeFrontEnd();
  OpenList();

  EXPECT_FALSE(main().cmdUpgradeSW->isEnabled());
  EXPECT_TRUE(main().cmdOpenFile1->isEnabled());
  ASSERT_EQ(answers.boxes.size(), 1u);
  EXPECT_EQ(answers.boxes[0], kWrongModel);
  fe.reset();
  emulator_->Stop();
  EXPECT_EQ(DumpOf("up.bin"), "");
}

}  // namespace
}  // namespace e2e

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
