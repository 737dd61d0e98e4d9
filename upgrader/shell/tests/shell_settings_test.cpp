#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "upgrader/common/profile.h"
#include "upgrader/shell/tests/shell_world.h"
#include "upgrader/common/messages.h"

namespace upg {
namespace {

using simhost::SimHost;

using testfix::World;

TEST(ShellSettings, RememberedPortIsAppliedToFieldAndPort) {
  struct Case {
    const char* com;
    const char* field;
    int16_t port;
  };
  const Case cases[] = {
      {"5", "5", 5},    {" 12", "12", 12}, {"COM3", "0", 0}, {"7abc", "7", 7}, {"+4", "4", 4},
      {"-2", "-2", -2}, {"2.5", "2.5", 2}, {"3.5", "3.5", 4}, {"1e1", "10", 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.com);
    World w;
    w.WriteIni(std::string("[RS232Set]\r\nCOM=") + c.com + "\r\n");
    w.sim.serial.setPortOpen(true);
    w.app.Load_Setting();
    ASSERT_NE(w.app.comSet, nullptr) << "the field's first write creates the dialog";
    EXPECT_FALSE(w.app.comSet->visible);
    EXPECT_EQ(w.app.comSet->Combo_Com.text, c.field);
    EXPECT_EQ(w.sim.serial.commPort(), c.port);
    EXPECT_FALSE(w.sim.serial.portOpen()) << "closed to take the number; Load_Setting never opens";
  }
}

TEST(ShellSettings, PortNumberOutsideSixteenBitsIsAnError) {
  World w;
  w.WriteIni("[RS232Set]\r\nCOM=99999\r\n");
  EXPECT_THROW(w.app.Load_Setting(), std::exception);
  EXPECT_EQ(w.sim.serial.commPort(), 3);
}

TEST(ShellSettings, NothingRememberedLeavesPortAndField) {
  for (const char* ini : {"", "[RS232Set]\r\nCOM=\r\n[PATH]\r\nFILE=\r\n", "[PATH]\r\nFILE=  \r\n"}) {
    SCOPED_TRACE(ini);
    World w;
    if (*ini) w.WriteIni(ini);  // "" stands for no settings.ini at all
    w.sim.serial.setPortOpen(true);
    w.app.form2.txtTxtSourceFilePath.text = "kept";
    w.app.form2.ListFileOK = true;  // ReadListFile would change it
    w.app.Load_Setting();
    EXPECT_EQ(w.app.comSet, nullptr);
    EXPECT_EQ(w.sim.serial.commPort(), 3);
    EXPECT_TRUE(w.sim.serial.portOpen());
    EXPECT_FALSE(w.app.form2.cmdUpgradeSW.enabled);
    EXPECT_TRUE(w.app.gNoListFile);
    EXPECT_EQ(w.app.form2.txtTxtSourceFilePath.text, "kept");
    EXPECT_TRUE(w.app.form2.ListFileOK) << "no validation without a path";
    EXPECT_TRUE(w.sim.messages.shown.empty());
    if (!*ini) {
      EXPECT_FALSE(w.Ini()) << "reading never creates the file";
      EXPECT_EQ(w.app.COM_Set_().Combo_Com.text, "1");
    }
  }
}

TEST(ShellSettings, RememberedListPathIsShownCutAndValidated) {
  World w;
  const std::string longPath = "/nowhere/" + std::string(1500, 'a');
  w.WriteIni("[PATH]\r\nFILE=" + longPath + "\r\n");
  w.app.gNoListFile = true;
  w.app.form2.ListFileOK = true;
  w.app.Load_Setting();
  EXPECT_FALSE(w.app.gNoListFile);
  EXPECT_EQ(w.app.form2.txtTxtSourceFilePath.text, longPath.substr(0, 1023));
  EXPECT_FALSE(w.app.form2.ListFileOK) << "the path was validated (and is not there)";
  EXPECT_FALSE(w.app.form2.cmdUpgradeSW.enabled);
}

// OK of the port dialog. Port 3 is open before; ports 1-12 exist, 6 is held.
TEST(ShellSettings, PortDialogOk) {
  struct Case {
    const char* typed;
    bool opens;
    int16_t portAfter;
    std::string message;  // "" for none
  };
  const Case cases[] = {
      {"5", true, 5, ""},
      {" 7 ", true, 7, ""},  // blanks around a number
      {"+8", true, 8, ""},
      {"4.5", true, 4, ""},  // halves to the even neighbour
      {"1e1", true, 10, ""},
      {"20", false, 3, upg::PortInvalidMessage("20")},
      {"-5", false, 3, upg::PortInvalidMessage("-5")},
      {".5", false, 3, upg::PortInvalidMessage(".5")},
      {"6", false, 3, upg::PortInUseMessage("6")},
      {"abc", false, 3, ""},  // not a number: no message
      {"COM5", false, 3, ""},
      {"", false, 3, ""},
      {"   ", false, 3, ""},
      {"5 5", false, 3, ""},
      {"--5", false, 3, ""},
      {"+", false, 3, ""},
      {"70000", false, 3, ""},  // outside 16 bits
      // A port the ISP tool cannot be given (-c takes 1 to 255) is refused
      // even where a device answers to it.
      {"255", true, 255, ""},
      {"256", false, 3, upg::PortInvalidMessage("256")},
      {"300", false, 3, upg::PortInvalidMessage("300")},
      {"0", false, 3, upg::PortInvalidMessage("0")},
      {"1e400", false, 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("typed \"") + c.typed + "\"");
    World w;
    w.sim.serial.heldPorts = {6};
    w.sim.serial.presentPorts.insert({0, 255, 256, 300});
    w.sim.serial.setInputMode(1);
    w.WriteIni("; mine\r\n[PATH]\r\nFILE=/x/list.txt\r\n");
    w.app.RS_232_Click();  // shows the dialog; nothing remembered for the port
    COM_Set& d = w.app.COM_Set_();
    ASSERT_TRUE(d.visible);
    w.sim.serial.setPortOpen(true);
    w.app.form2.cmdUpgradeSW.enabled = false;
    w.app.form2.cmdOpenFile1.enabled = false;
    w.app.form2.cmdTest.enabled = true;
    w.sim.messages.shown.clear();
    d.Combo_Com.text = c.typed;

    w.app.RS232_Click();

    EXPECT_EQ(w.sim.serial.portOpen(), c.opens);
    EXPECT_EQ(w.sim.serial.commPort(), c.portAfter);
    ASSERT_NE(w.app.comSet, nullptr);
    if (c.opens) {
      EXPECT_EQ(w.sim.serial.inputMode(), 0);
      EXPECT_FALSE(d.visible);
      EXPECT_EQ(w.Buttons(), "-OT") << "Upgrade SW keeps its state";
      EXPECT_EQ(w.Ini(), std::string("; mine\r\n[PATH]\r\nFILE=/x/list.txt\r\n\r\n[RS232Set]\r\nCOM=") +
                             c.typed + "\r\n")
          << "written as typed, and nothing else";
      EXPECT_TRUE(w.sim.messages.shown.empty());
      EXPECT_EQ(d.PreviousPort, 3);
    } else {
      EXPECT_TRUE(d.visible) << "the dialog stays open";
      EXPECT_EQ(w.Buttons(), "---");
      EXPECT_EQ(w.Ini(), "; mine\r\n[PATH]\r\nFILE=/x/list.txt\r\n") << "untouched";
      if (!c.message.empty()) {
        ASSERT_EQ(w.sim.messages.shown.size(), 1u);
        const auto& box = w.sim.messages.shown[0];
        EXPECT_EQ(box.text, c.message);
        EXPECT_EQ(box.title, "Firmware Upgrade Tool");
        EXPECT_EQ(box.icon, MsgIcon::Error);
        EXPECT_EQ(box.buttons, MsgButtons::Ok);
        EXPECT_EQ(w.app.form2.StatusBar1.simpleText, c.message);
        EXPECT_EQ(d.Combo_Com.text, "3") << "back to the previous port";
      } else {
        EXPECT_TRUE(w.sim.messages.shown.empty());
        EXPECT_EQ(d.Combo_Com.text, c.typed);
      }
    }
  }
}

// Beside each port message: what this OK tried, never what an earlier
// opening tried.
TEST(ShellSettings, PortDialogOkSaysWhatItTriedBesideTheMessage) {
  World w;
  w.sim.serial.heldPorts = {6};
  w.app.RS_232_Click();
  COM_Set& d = w.app.COM_Set_();
  const struct {
    const char* typed;
    std::string detail;
  } steps[] = {
      {"20", "COM20 (simulated): no such port"},
      {"6", "COM6 (simulated): held by another program"},
      {"256", "\"256\" is not a port number from 1 to 255 (the ports the scaler tool takes); no port "
              "was opened."},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.typed);
    w.sim.messages.shown.clear();
    d.Combo_Com.text = step.typed;
    w.app.RS232_Click();
    ASSERT_EQ(w.sim.messages.shown.size(), 1u);
    EXPECT_EQ(w.sim.messages.shown[0].detail, step.detail);
  }
}

TEST(ShellSettings, OkRemembersThePortForTheNextStart) {
  World w;
  w.app.COM_Set_().Combo_Com.text = "9";
  w.app.RS232_Click();
  ASSERT_TRUE(w.sim.serial.portOpen());

  World next;
  std::filesystem::copy_file(w.app.SettingsPath(), next.app.SettingsPath());
  next.app.Load_Setting();
  EXPECT_EQ(next.sim.serial.commPort(), 9);
  EXPECT_EQ(next.app.COM_Set_().Combo_Com.text, "9");
}

TEST(ShellSettings, MessageBoxThatClosesTheDialogDoesNotBreakOk) {
  // Events keep running while the error box is open; the user may close the
  // dialog meanwhile.
  World w;
  w.app.COM_Set_().Combo_Com.text = "20";
  w.sim.messages.whileOpen = [&w](const simhost::ShownBox&) { w.app.COM_Set_Close(); };
  w.app.RS232_Click();
  EXPECT_EQ(w.app.comSet, nullptr);
  EXPECT_EQ(w.sim.serial.commPort(), 3);
  EXPECT_EQ(w.Buttons(), "---");
}

// [ISP] VERIFY: "data" reads the burn back, "checksum" and the "1" of
// earlier versions check it by checksums, any other value turns it off,
// nothing remembered leaves it as it is; the port and the list read
// alongside stay as they were.
TEST(ShellSettings, RememberedVerificationIsApplied) {
  constexpr VerifyMode kNone = VerifyMode::None, kSum = VerifyMode::Checksum, kData = VerifyMode::Data;
  struct Case {
    const char* ini;
    VerifyMode before, after;
  } cases[] = {
      {"[ISP]\r\nVERIFY=data\r\n", kNone, kData},
      {"[isp]\r\nverify = Data\r\n", kSum, kData},  // names and value in any case, blanks around it
      {"[ISP]\r\nVERIFY=checksum\r\n", kData, kSum},
      {"[ISP]\r\nVERIFY=1\r\n", kNone, kSum},  // written by earlier versions: checksums
      {"[ISP]\r\nVERIFY=0\r\n", kData, kNone},
      {"[ISP]\r\nVERIFY=yes\r\n", kSum, kNone},
      {"[ISP]\r\nVERIFY=\r\n", kData, kData},
      {"", kNone, kNone},
      {"", kSum, kSum},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ini) + " before " + VerifySettingText(c.before));
    World w;
    w.WriteIni(std::string("[RS232Set]\r\nCOM=5\r\n") + c.ini);
    w.app.verifyBurn = c.before;
    w.app.Load_Setting();
    EXPECT_EQ(w.app.verifyBurn, c.after);
    EXPECT_EQ(w.sim.serial.commPort(), 5);
    EXPECT_TRUE(w.app.gNoListFile);
  }
}

// The menu items and the console options write VERIFY alone, and only when
// the choice changes: the remembered port and list, comments and line ends
// stay byte for byte; the next start reads the choice back.
TEST(ShellSettings, VerificationChoiceIsRememberedAloneAndReadBack) {
  const std::string before = "; mine\n[RS232Set]\nCOM=COM3\n[PATH]\nFILE=/x/list.txt\n";
  World w;
  w.WriteIni(before);
  SetVerifyBurn(w.app, VerifyMode::None);
  EXPECT_EQ(w.Ini(), before) << "no change, no write";
  SetVerifyBurn(w.app, VerifyMode::Data);
  EXPECT_EQ(w.app.verifyBurn, VerifyMode::Data);
  EXPECT_EQ(w.Ini(), before + "\n[ISP]\nVERIFY=data\n");  // in the file's own line ends
  EXPECT_EQ(w.app.comSet, nullptr) << "the port field is not touched";

  for (VerifyMode mode : {VerifyMode::Checksum, VerifyMode::None, VerifyMode::Data}) {
    SCOPED_TRACE(VerifySettingText(mode));
    SetVerifyBurn(w.app, mode);
    EXPECT_NE(w.Ini()->find(std::string("VERIFY=") + VerifySettingText(mode) + "\n"), std::string::npos);
    World next;
    std::filesystem::copy_file(w.app.SettingsPath(), next.app.SettingsPath(),
                               std::filesystem::copy_options::overwrite_existing);
    next.app.verifyBurn = mode == VerifyMode::None ? VerifyMode::Data : VerifyMode::None;
    next.app.Load_Setting();
    EXPECT_EQ(next.app.verifyBurn, mode);
  }
}

// The port dialog's OK remembers the port and nothing else: a verification
// never touched is not written, a remembered one stays as it was.
TEST(ShellSettings, PortDialogOkLeavesTheVerificationAlone) {
  for (const char* ini : {"", "[ISP]\r\nVERIFY=1\r\n"}) {
    SCOPED_TRACE(ini);
    World w;
    if (*ini) w.WriteIni(ini);
    w.app.Load_Setting();
    w.app.COM_Set_().Combo_Com.text = "4";
    w.app.RS232_Click();
    ASSERT_TRUE(w.sim.serial.portOpen());
    EXPECT_EQ(w.Ini(), *ini ? std::string(ini) + "\r\n[RS232Set]\r\nCOM=4\r\n"
                            : std::string("[RS232Set]\r\nCOM=4\r\n"));
  }
}

// The Options menu's two items are exclusive; clicking the checked one
// turns the verification off.
TEST(ShellSettings, VerificationMenuItemsAreExclusive) {
  constexpr VerifyMode kNone = VerifyMode::None, kSum = VerifyMode::Checksum, kData = VerifyMode::Data;
  struct Case {
    VerifyMode before, clicked, after;
  } cases[] = {
      {kNone, kData, kData}, {kNone, kSum, kSum},   {kData, kSum, kSum},
      {kSum, kData, kData},  {kData, kData, kNone}, {kSum, kSum, kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(VerifySettingText(c.before)) + " then " + VerifySettingText(c.clicked));
    World w;
    w.app.verifyBurn = c.before;
    VerifyBurnItem_Click(w.app, c.clicked);
    EXPECT_EQ(w.app.verifyBurn, c.after);
    EXPECT_EQ(w.Ini(), std::string("[ISP]\r\nVERIFY=") + VerifySettingText(c.after) + "\r\n");
  }
}

// An installed program: settings.ini of the folder in use comes first; a
// key it lacks is taken from the program folder's settings.ini (an
// administrator's choice for every user), which is never written.
TEST(ShellSettings, ProgramFolderSettingsFillWhatTheUsersOwnLack) {
  const std::string admin =
      "[RS232Set]\r\nCOM=7\r\n[PATH]\r\nFILE=/srv/lists/upgrade.txt\r\n[ISP]\r\nVERIFY=data\r\n";
  struct Case {
    const char* own;  // nullptr: the user has no settings.ini yet
    int16_t port;
    const char* list;
    VerifyMode verify;
  } cases[] = {
      {nullptr, 7, "/srv/lists/upgrade.txt", VerifyMode::Data},
      {"[RS232Set]\r\nCOM=5\r\n", 5, "/srv/lists/upgrade.txt", VerifyMode::Data},
      {"[PATH]\r\nFILE=/home/me/l.txt\r\n[ISP]\r\nVERIFY=0\r\n", 7, "/home/me/l.txt", VerifyMode::None},
      {"[RS232Set]\r\nCOM=\r\n[ISP]\r\nVERIFY=checksum\r\n", 7, "/srv/lists/upgrade.txt",
       VerifyMode::Checksum},  // an empty value is a missing one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.own ? c.own : "(none)");
    World w;
    const std::string mine = w.sim.folder() + "/state";
    std::filesystem::create_directories(mine);
    const std::string programIni = w.sim.folder() + "/settings.ini";
    std::ofstream(programIni, std::ios::binary) << admin;
    w.sim.shell.setDataFolder(mine);
    if (c.own) w.WriteIni(c.own);

    w.app.Load_Setting();
    EXPECT_EQ(w.sim.serial.commPort(), c.port);
    EXPECT_EQ(w.app.form2.txtTxtSourceFilePath.text, c.list);
    EXPECT_EQ(w.app.verifyBurn, c.verify);
    w.app.cmdOpenFile1_Click();  // cancelled: the dialog opens where the list is
    ASSERT_EQ(w.sim.fileDialog.requests.size(), 1u);
    EXPECT_EQ(w.sim.fileDialog.requests[0].initialDir, c.list);

    // What the user changes goes to their own file only.
    w.app.COM_Set_().Combo_Com.text = "4";
    w.app.RS232_Click();
    VerifyBurnItem_Click(w.app, VerifyMode::Checksum);
    std::ifstream in(programIni, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), admin) << "never written";
    EXPECT_NE(w.Ini()->find("COM=4"), std::string::npos);
  }
}

}  // namespace
}  // namespace upg
