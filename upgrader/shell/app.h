// The upgrader's application shell: start-up, the main window's lifecycle,
// the settings and the port dialog, and the main window's own buttons and
// menus. App is the whole upgrader: each layer below adds its routines
//   AppState (common) -> ProjectorLink (link) -> UpgradePackage (package)
//   -> UpgradeSequence (upgrade) -> App (shell)
// and a front end creates one App and forwards the window events to it.
#pragma once

#include <string>

#include "upgrader/upgrade/upgrade.h"

namespace upg {

class App : public UpgradeSequence {
 public:
  using UpgradeSequence::UpgradeSequence;

  // --- Events ---------------------------------------------------------
  void Form1_Load();         // start-up: hides the loader, shows Form2
  void Form2_Load();         // main window Load
  bool Form2_QueryUnload();  // close request; true cancels it
  void Form2_Unload();
  void RS_232_Click();   // menu "&RS232"
  void pExit_Click();    // menu "&Exit"
  void cmdTest_Click();  // "Projector communication test"
  void Timer1_Timer();   // one-second tick
  void COM_Set_Load() override;  // fills the port list
  void RS232_Click();            // port dialog OK
  void COM_Set_Close();          // port dialog close box: destroys it

  // --- Routines -------------------------------------------------------
  void Load_Setting();
  void Save_Setting();
};

// Chooses how the scaler burn is verified and, when that changes the
// choice, remembers it in settings.ini ([ISP] VERIFY=data, checksum or 0).
// Only that key is written: the remembered port and list stay as they are.
void SetVerifyBurn(App& app, VerifyMode mode);
// A click on the Options menu's item for `mode`: the two items are
// exclusive, and clicking the checked one turns the verification off.
void VerifyBurnItem_Click(App& app, VerifyMode mode);

}  // namespace upg
