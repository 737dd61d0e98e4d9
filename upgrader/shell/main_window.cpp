// The main window's lifecycle: Load, the close request, Unload, and the
// two menu items.
#include <string>

#include <cstdint>
#include <cstdio>
#include <limits>

#include "upgrader/common/messages.h"
#include "upgrader/shell/app.h"
#include "upgrader/upgrade/burn_progress.h"

namespace upg {
namespace {

constexpr int32_t kTimerIntervalMs = 1000;

}  // namespace

void App::Form2_Load() {
  // Timer1 runs from Load on, whatever Load meets below.
  host.loop.startTimer(kTimerIntervalMs, [this] { Timer1_Timer(); });

  SerialControl& comm = host.comm;
  try {
    form2.UpgradeRunning = false;
    gNoListFile = false;
    // This run holds the folder in use now: what an earlier run ended
    // before its clean-up left there goes, whether or not this one burns.
    RemoveStaleRunFolders(host.fs, host.shell.dataFolder());
    form2.caption = std::string(kTitle) + " " + std::to_string(kVersionMajor) + "." +
                    std::to_string(kVersionMinor) + "." + std::to_string(kVersionRevision);
    Load_Setting();
    if (comm.portOpen()) return;
    comm.setPortOpen(true);
    NotePortOpened();
    if (form2.ListFileOK) {
      if (!CheckConnection()) {
        form2.cmdUpgradeSW.enabled = false;
        form2.cmdOpenFile1.enabled = false;
        form2.cmdTest.enabled = false;
        return;
      }
      if (!CheckModel()) form2.cmdUpgradeSW.enabled = false;
    }
    form2.cmdOpenFile1.enabled = true;
    form2.cmdTest.enabled = true;
  } catch (const std::exception& e) {
    if (const auto* trap = dynamic_cast<const TrapError*>(&e)) {
      if (trap->number == kCommNoSuchPort)
        ReportPortInvalid(COM_Set_().Combo_Com.text);
      else if (trap->number == kCommPortInUse)
        ReportPortInUse(std::to_string(comm.commPort()));
    }
    form2.cmdUpgradeSW.enabled = false;
    form2.cmdOpenFile1.enabled = false;
    form2.cmdTest.enabled = false;
  }
}

bool App::Form2_QueryUnload() {
  if (form2.UpgradeRunning && !Ask("now, the projector will become damaged. Are you sure?"))
    return true;
  return false;
}

void App::Form2_Unload() {
  // Closing while an upgrade runs (the user has confirmed it) ends the ISP
  // tool too: it must not burn on unseen, holding the port.
  if (upgradeActive) RequestStop();
  form2.mousePointer = MousePointer::Default;
  try {
    host.comm.setPortOpen(false);
  } catch (const std::exception&) {
  }
  host.shell.endProgram();
}

void App::RS_232_Click() {
  COM_Set_().visible = true;
  // A remembered port number that the serial-port layer refuses must not
  // stop the program: it is reported here, and the port dialog stays up for
  // choosing another one.
  try {
    Load_Setting();
  } catch (const std::exception&) {
    std::string field = comSet ? comSet->Combo_Com.text : std::string();
    ReportError(RememberedPortUnusableMessage(field));
  }
}

void App::pExit_Click() {
  if (Ask("Exit this program?")) host.shell.endProgram();
}

void App::Timer1_Timer() {
  // The count stops at its largest value rather than overflowing.
  if (form2.ElapsedSeconds < std::numeric_limits<int32_t>::max()) ++form2.ElapsedSeconds;
  Form3_().Label2.caption = ElapsedTimeText(form2.ElapsedSeconds);
}

}  // namespace upg
