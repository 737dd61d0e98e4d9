// The window routines every layer shares: switching the user's controls
// during a download, the error report, questions, and the windows created
// on first use.
#include <string>

#include "upgrader/common/app_state.h"
#include "upgrader/common/messages.h"
#include "upgrader/common/platform.h"
#include "upgrader/common/settings_keys.h"

namespace upg {

void AppState::Disable_object() {
  form2.cmdUpgradeSW.enabled = false;
  form2.cmdOpenFile1.enabled = false;
  form2.cmdTest.enabled = false;
  form2.RS_232.enabled = false;
  form2.Text2.enabled = false;
}

void AppState::Enable_object() {
  form2.cmdUpgradeSW.enabled = true;
  form2.cmdOpenFile1.enabled = true;
  form2.cmdTest.enabled = true;
  form2.RS_232.enabled = true;
  form2.Text2.enabled = true;
}

void AppState::ReportError(const std::string& text, MsgIcon icon, const std::string& given) {
  std::string detail = given;
  // The first error of a running upgrade is its verdict.
  if (upgradeActive && icon == MsgIcon::Error && outcome.result == UpgradeResult::Running) {
    const std::string pulled = portLost.empty() ? std::string() : AdapterPulledMessage(portLost);
    if (text != pulled) detail = JoinDetail(detail, pulled);
    detail = JoinDetail(detail, LineTrouble());
    outcome = {UpgradeResult::Failed, text, detail};
  }
  form2.StatusBar1.simpleText = text;
  if (icon == MsgIcon::Error) record.lastErrorSaid = text;
  // A stop before any upgrade cuts the start-up's waits short; what fails
  // because of that is not worth a box of its own.
  if (stopRequested && !upgradeActive) return;
  events().messageShown(icon == MsgIcon::Error ? MessageKind::Error : MessageKind::Information,
                        form2.StatusBar1.simpleText, detail);
  host.messages.show(form2.StatusBar1.simpleText, kTitle, icon, MsgButtons::Ok, detail);
}

bool AppState::Ask(const std::string& text) {
  events().messageShown(MessageKind::Question, text, {});
  return host.messages.show(text, kTitle, MsgIcon::Question, MsgButtons::YesNo) == MsgResult::Yes;
}

UpgradeEvents& AppState::events() {
  static UpgradeEvents nobody;
  return observer ? *observer : nobody;
}

void AppState::RecordOutcome() { events().outcomeRecorded(outcome); }

void AppState::NotePortOpened() {
  record.port = host.comm.commPort();
  record.device = host.comm.devicePath();
}

Form3& AppState::Form3_() {
  if (!form3) form3 = std::make_unique<Form3>();
  return *form3;
}

COM_Set& AppState::COM_Set_() {
  if (!comSet) {
    comSet = std::make_unique<COM_Set>();
    COM_Set_Load();
  }
  return *comSet;
}

std::string AppState::SettingsPath() const {
  return host.shell.dataFolder() + kPathSeparator + kSettingsFile;
}

std::string AppState::ReadSetting(const std::string& section, const std::string& key) const {
  const std::string value = host.fs.profileString(section, key, "", SettingsPath());
  if (!value.empty()) return value;
  const std::string program = host.shell.programFolder();
  if (program == host.shell.dataFolder()) return value;
  return host.fs.profileString(section, key, "", program + kPathSeparator + kSettingsFile);
}

std::string AppState::LogPath() const {
  return host.shell.dataFolder() + kPathSeparator + kLogFile;
}

}  // namespace upg
