// What every layer of the upgrader shares: the windows as plain state, the
// upgrade list values, the upgrade's outcome, and the few window routines
// that every layer uses (the error report, questions, switching the user's
// controls, the windows made on first use). The layers above add their
// routines by deriving from it in order:
//   AppState (common) -> ProjectorLink (link) -> UpgradePackage (package)
//   -> UpgradeSequence (upgrade) -> App (shell).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "upgrader/common/events.h"
#include "upgrader/common/forms.h"
#include "upgrader/common/host.h"
#include "upgrader/common/outcome.h"
#include "upgrader/common/record.h"
#include "upgrader/common/validated_image.h"
#include "upgrader/common/verify_mode.h"

namespace upg {

constexpr int kVersionMajor = 1, kVersionMinor = 1, kVersionRevision = 6;
constexpr const char* kTitle = "Firmware Upgrade Tool";

class AppState {
 public:
  explicit AppState(Host& host) : host(host) {}
  virtual ~AppState() = default;
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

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
  // The facts of the last upgrade and of what decides whether one may
  // start (record.h); every front end and writer reads them from here.
  UpgradeRecord record;
  // Who is told what the upgrade does (events.h); null: nobody. Set by the
  // front end before the first event and kept for the App's life.
  UpgradeEvents* observer = nullptr;
  // The observer, or one that ignores everything.
  UpgradeEvents& events();
  // Raises the outcome event for the verdict `outcome` now holds.
  void RecordOutcome();
  // The port has just been opened: its number and the device that opening
  // led to go into the record, as they were then.
  void NotePortOpened();
  // True while "Upgrade SW" (or a scaler download on its own) runs.
  bool upgradeActive = false;
  // Set by a stop request: the running upgrade unwinds at its next wait.
  bool stopRequested = false;
  // The port and device that hung up during the running upgrade ("COM3
  // (/dev/ttyUSB0)"); empty while none has. The upgrade then unwinds at its
  // next wait, and the message that ends it names the adapter.
  std::string portLost;
  // How the ISP tool is to verify the burn (verify_mode.h); remembered in
  // settings.ini.
  VerifyMode verifyBurn = VerifyMode::None;

  // The file dialog keeps its file name from one opening to the next.
  std::string CommonDialog1_FileName;
  std::string CommonDialog1_InitDir;  // kept likewise when no remembered path is handed to it

  // Switch the user's controls off during a download, and on again.
  void Disable_object();
  void Enable_object();
  // Sets the status text and shows it in a message box titled
  // "Firmware Upgrade Tool", OK button, with `detail` (what went wrong
  // underneath, e.g. the ISP tool's failure) beside the text, never in it.
  // The first error of a running upgrade becomes its outcome; its detail
  // then also names an adapter that was pulled out and what the line went
  // through. Every error box of the upgrader goes through here, and raises
  // the message event.
  void ReportError(const std::string& text, MsgIcon icon = MsgIcon::Error,
                   const std::string& detail = {});
  // A Yes/No question (question icon, No as default), raised as a message
  // event before it is asked; true for Yes.
  bool Ask(const std::string& text);

  std::string SettingsPath() const;  // folder in use + "/settings.ini"
  // A value of settings.ini in the folder in use. When that file lacks the
  // key and the folder in use is not the program folder (an installed
  // program), the program folder's settings.ini is read instead: an
  // administrator's defaults for every user. That file is never written.
  std::string ReadSetting(const std::string& section, const std::string& key) const;
  std::string LogPath() const;       // folder in use + "/log.txt"

 protected:
  // Fills the port dialog's list when it is made (the shell's settings).
  virtual void COM_Set_Load() = 0;
  // What the line went through in the running upgrade, for the detail of
  // the error that fails it; empty when there is nothing to tell.
  virtual std::string LineTrouble() { return {}; }
};

}  // namespace upg
