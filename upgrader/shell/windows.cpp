// Shared window routines of the main window: switching the user's controls
// during a download, the error report, questions, the one-second tick, and
// the windows created on first use.
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "upgrader/shell/app.h"

namespace upg {
namespace {

// A count in the number format "0#": at least two digits.
std::string TwoDigits(int64_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, n < 0 ? "-%02lld" : "%02lld",
                static_cast<long long>(n < 0 ? -n : n));
  return buf;
}

}  // namespace

void App::Disable_object() {
  form2.cmdUpgradeSW.enabled = false;
  form2.cmdOpenFile1.enabled = false;
  form2.cmdTest.enabled = false;
  form2.RS_232.enabled = false;
  form2.Text2.enabled = false;
}

void App::Enable_object() {
  form2.cmdUpgradeSW.enabled = true;
  form2.cmdOpenFile1.enabled = true;
  form2.cmdTest.enabled = true;
  form2.RS_232.enabled = true;
  form2.Text2.enabled = true;
}

void App::ReportError(const std::string& text, MsgIcon icon) {
  // The first error of a running upgrade is its verdict.
  if (upgradeActive && icon == MsgIcon::Error && outcome.result == UpgradeResult::Running)
    outcome = {UpgradeResult::Failed, text};
  form2.StatusBar1.simpleText = text;
  // A stop before any upgrade cuts the start-up's waits short; what fails
  // because of that is not worth a box of its own.
  if (stopRequested && !upgradeActive) return;
  host.messages.show(form2.StatusBar1.simpleText, kTitle, icon, MsgButtons::Ok);
}

bool App::Ask(const std::string& text) {
  return host.messages.show(text, kTitle, MsgIcon::Question, MsgButtons::YesNo) == MsgResult::Yes;
}

void App::Timer1_Timer() {
  // The count stops at its largest value rather than overflowing.
  if (form2.ElapsedSeconds < std::numeric_limits<int32_t>::max()) ++form2.ElapsedSeconds;
  int64_t s = form2.ElapsedSeconds;
  int64_t minutes = s >= 0 ? s / 60 : -((-s + 59) / 60);  // rounded down
  int64_t seconds = s - minutes * 60;
  Form3_().Label2.caption = TwoDigits(minutes) + ":" + TwoDigits(seconds);
}

Form3& App::Form3_() {
  if (!form3) form3 = std::make_unique<Form3>();
  return *form3;
}

COM_Set& App::COM_Set_() {
  if (!comSet) {
    comSet = std::make_unique<COM_Set>();
    COM_Set_Load();
  }
  return *comSet;
}

}  // namespace upg
