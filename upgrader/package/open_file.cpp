// "Open File": the user picks the upgrade list file; it is remembered in
// settings.ini, validated, and the projector's model is checked against it.
#include <string>

#include "upgrader/package/package.h"

#include "upgrader/common/profile.h"
#include "upgrader/common/settings_keys.h"

namespace upg {

void UpgradePackage::cmdOpenFile1_Click() {
  const std::string remembered = ReadSetting(kListSection, kListKey);
  if (!remembered.empty()) CommonDialog1_InitDir = remembered;

  FileDialogRequest request;
  request.initialDir = CommonDialog1_InitDir;
  request.filter = "Txt Files (*.txt) |*.txt| (*.*) |*.*";
  request.flags = 0x180C;  // file and path must exist, keep the current directory, no read-only box
  request.fileName = CommonDialog1_FileName;
  // A cancelled dialog keeps the name of the last choice.
  if (std::optional<std::string> chosen = host.fileDialog.showOpen(request))
    CommonDialog1_FileName = *chosen;

  const std::string name = CommonDialog1_FileName;
  form2.txtTxtSourceFilePath.text = name;
  host.fs.writeProfileString(kListSection, kListKey, name, SettingsPath());

  if (name.find_first_not_of(' ') == std::string::npos) {
    form2.cmdUpgradeSW.enabled = false;
    gNoListFile = true;
    record.listState = Readiness::NoList;
    record.list.clear();
    return;
  }
  gNoListFile = false;
  ReadListFile(name);
  if (form2.ListFileOK && !CheckModel()) form2.cmdUpgradeSW.enabled = false;
}

}  // namespace upg
