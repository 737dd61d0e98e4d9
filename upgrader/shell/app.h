// The upgrader's logic: its windows, its shared values and every event
// handler and routine, over the host interfaces. Handlers are defined in the
// module of the subsystem they belong to (link/, package/, upgrade/,
// shell/); a front end creates one App and forwards events to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "upgrader/shell/forms.h"
#include "upgrader/shell/host.h"
#include "upgrader/package/validated_image.h"
#include "upgrader/upgrade/outcome.h"

namespace upg {

constexpr int kVersionMajor = 1, kVersionMinor = 1, kVersionRevision = 6;
constexpr const char* kTitle = "Firmware Upgrade Tool";

class App {
 public:
  explicit App(Host& host);

  Host& host;

  // Windows.
  Form1 form1;
  Form2 form2;
  std::unique_ptr<COM_Set> comSet;  // null while the port dialog is not created
  std::unique_ptr<Form3> form3;     // null until the first timer tick
  COM_Set& COM_Set_();              // the port dialog, created (and loaded) on first use
  Form3& Form3_();                  // the progress window, created hidden on first use

  // Upgrade list values.
  std::string gUPFile;
  double gUPSize = 0;
  std::string gScalerFile;
  double gScalerSize = 0;
  bool gNoListFile = false;
  // The two images as the list validation found them (empty path: none).
  ValidatedImage validatedUp;
  ValidatedImage validatedScaler;

  // How the last upgrade ended (reset when "Upgrade SW" starts one).
  UpgradeOutcome outcome;
  // Ask the ISP tool to verify the burn by block checksums (-x); remembered
  // in settings.ini.
  bool verifyBurn = false;

  // The file dialog keeps its file name from one opening to the next.
  std::string CommonDialog1_FileName;
  std::string CommonDialog1_InitDir;  // kept likewise when no remembered path is handed to it

  // --- Events ---------------------------------------------------------
  void Form1_Load();          // start-up: hides the loader, shows Form2
  void Form2_Load();          // main window Load
  bool Form2_QueryUnload();   // close request; true cancels it
  void Form2_Unload();
  void RS_232_Click();        // menu "&RS232"
  void pExit_Click();         // menu "&Exit"
  void cmdTest_Click();       // "Projector communication test"
  void cmdOpenFile1_Click();  // "Open File"
  void cmdUpgradeSW_Click();  // "Upgrade SW"
  void cmdFlashSW2_Click();   // the scaler download
  void Command1_Click();
  void MSComm1_OnComm();      // serial receive event
  void Timer1_Timer();        // one-second tick
  void COM_Set_Load();        // fills the port list
  void RS232_Click();         // port dialog OK
  void COM_Set_Close();       // port dialog close box: destroys it

  // --- Routines -------------------------------------------------------
  void Delay(int32_t ms);
  bool SendCommand(const std::string& command);
  bool CheckConnection();
  bool CheckModel();
  void ReadListFile(const std::string& path);
  void Load_Setting();
  void Save_Setting();
  void Disable_object();
  void Enable_object();
  void ReadLogLastLine();
  // Ends a running upgrade: the ISP tool is stopped at once and the handler
  // that runs the upgrade unwinds at its next wait, recording Stopped.
  // Safe to call from a signal's event or while closing the window.
  void RequestStop();
  bool stopRequested = false;
  // True while "Upgrade SW" (or a scaler download on its own) runs.
  bool upgradeActive = false;

  // The copy of the validated scaler image that the tool burns, taken in
  // the folder in use just before anything is sent; removed after the run.
  bool PrepareScalerCopy(const std::vector<uint8_t>& bytes);
  void RemoveScalerCopy();
  std::string scalerCopyPath;
  // Restores the windows after a stopped upgrade and records Stopped.
  void EndStoppedUpgrade();

  // Sets the status text and shows it in a message box titled
  // "Firmware Upgrade Tool", OK button.
  void ReportError(const std::string& text, MsgIcon icon = MsgIcon::Error);
  // A Yes/No question (question icon, No as default); true for Yes.
  bool Ask(const std::string& text);

  std::string SettingsPath() const;  // program folder + "/settings.ini"
  std::string LogPath() const;       // program folder + "/log.txt"
};

}  // namespace upg
