// The projector checks: the ping, the model check against the uP image
// path, and the communication test button.
#include <string>

#include "upgrader/shell/app.h"

namespace upg {

namespace {

constexpr const char* kCommFailed = "Communication with projector failed.";

struct Answer {
  std::string text;  // what the reply buffer held 200 ms after the command
  bool sent;         // SendCommand's result
};

// Empty the reply buffer, send, wait 200 ms, take the buffer and empty it.
Answer QueryExchange(App& app, const std::string& command) {
  app.form2.Text2.text.clear();
  const bool sent = app.SendCommand(command);
  app.Delay(200);
  Answer a{app.form2.Text2.text, sent};
  app.form2.Text2.text.clear();
  return a;
}

bool Contains(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

}  // namespace

bool App::CheckConnection() {
  try {
    const Answer a = QueryExchange(*this, "ky nop");
    if (!a.text.empty() && Contains(a.text, "NOP")) {
      form2.cmdOpenFile1.enabled = true;
      return true;
    }
    if (a.text.empty() && !a.sent) return false;  // SendCommand has told the user
    form2.cmdUpgradeSW.enabled = false;
    form2.cmdOpenFile1.enabled = false;
    ReportError(kCommFailed);
    return false;
  } catch (const std::exception&) {
    ReportError(kCommFailed);
    return false;
  }
}

bool App::CheckModel() {
  try {
    const Answer a = QueryExchange(*this, "op model.name ?");
    if (a.text.empty()) {
      if (!a.sent) return false;
      form2.cmdUpgradeSW.enabled = false;
      form2.cmdOpenFile1.enabled = false;
      ReportError(kCommFailed);
      return false;
    }
    if (!Contains(a.text, "QM")) {
      form2.cmdUpgradeSW.enabled = false;
      form2.cmdOpenFile1.enabled = false;
      ReportError(kCommFailed);
      return false;
    }
    // The first known model number found anywhere in the image path.
    const char* model = nullptr;
    for (const char* m : {"2640", "2660", "5480"}) {
      if (Contains(gUPFile, m)) {
        model = m;
        break;
      }
    }
    if (model) {
      if (Contains(a.text, model)) {
        form2.cmdUpgradeSW.enabled = true;
        form2.cmdOpenFile1.enabled = true;
        return true;
      }
      form2.cmdUpgradeSW.enabled = false;
      ReportError("Text file doesn't match the connected projector.");
      form2.cmdOpenFile1.enabled = true;
      return false;
    }
    form2.cmdOpenFile1.enabled = true;
    if (gNoListFile) return false;
    form2.cmdUpgradeSW.enabled = true;
    return true;
  } catch (const std::exception&) {
    ReportError(kCommFailed);
    return false;
  }
}

void App::cmdTest_Click() {
  try {
    form2.cmdTest.enabled = false;
    form2.cmdUpgradeSW.enabled = false;
    form2.cmdOpenFile1.enabled = false;
    const Answer a = QueryExchange(*this, "ky nop");
    if (!a.text.empty() && Contains(a.text, "NOP")) {
      form2.cmdTest.enabled = true;
      ReadListFile(form2.txtTxtSourceFilePath.text);
      if (form2.ListFileOK && !CheckModel()) form2.cmdUpgradeSW.enabled = false;
      form2.cmdOpenFile1.enabled = true;
      ReportError("Test OK!", MsgIcon::Information);
    } else if (!a.text.empty()) {
      ReportError("Test failed!");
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
