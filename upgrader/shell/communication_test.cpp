// "Projector communication test": the ping, and on an answer the list is
// validated again and the model checked, as after "Open File".
#include <string>

#include "upgrader/common/messages.h"
#include "upgrader/shell/app.h"

namespace upg {

namespace {

bool Contains(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

}  // namespace

void App::cmdTest_Click() {
  try {
    form2.cmdTest.enabled = false;
    form2.cmdUpgradeSW.enabled = false;
    form2.cmdOpenFile1.enabled = false;
    const Answer a = QueryExchange("ky nop");
    if (!a.text.empty() && Contains(a.text, "NOP")) {
      form2.cmdTest.enabled = true;
      ReadListFile(form2.txtTxtSourceFilePath.text);
      if (form2.ListFileOK && !CheckModel()) form2.cmdUpgradeSW.enabled = false;
      form2.cmdOpenFile1.enabled = true;
      ReportError(kTestOk, MsgIcon::Information);
    } else if (!a.text.empty()) {
      ReportError(kTestFailed);
    } else if (a.sent) {
      ReportError(kCommFailed);
    }
  } catch (const std::exception&) {
    form2.cmdTest.enabled = true;
    form2.cmdOpenFile1.enabled = true;
    ReportError(kCommFailed);
  }
}

}  // namespace upg
