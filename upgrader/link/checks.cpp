// The projector checks: the ping and the model check against the uP image
// path.
#include <string>

#include "upgrader/common/messages.h"
#include "upgrader/link/link.h"

namespace upg {

namespace {

bool Contains(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

}  // namespace

ProjectorLink::Answer ProjectorLink::QueryExchange(const std::string& command) {
  form2.Text2.text.clear();
  const bool sent = SendCommand(command);
  Delay(200);
  Answer a{form2.Text2.text, sent};
  form2.Text2.text.clear();
  return a;
}

bool ProjectorLink::CheckConnection() {
  try {
    const Answer a = QueryExchange("ky nop");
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

namespace {

// The first known model number found anywhere in `text`; null when none.
const char* KnownModelIn(const std::string& text) {
  for (const char* m : {"2640", "2660", "5480"})
    if (Contains(text, m)) return m;
  return nullptr;
}

// What the projector's answer names: a known model number when it holds
// one, else the answer itself, trimmed.
std::string ReportedModel(const std::string& answer) {
  if (const char* known = KnownModelIn(answer)) return known;
  const size_t b = answer.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return answer.substr(b, answer.find_last_not_of(" \t\r\n") - b + 1);
}

}  // namespace

bool ProjectorLink::CheckModel() {
  try {
    const Answer a = QueryExchange("op model.name ?");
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
    events().modelReported(ReportedModel(a.text));
    const char* model = KnownModelIn(gUPFile);
    if (model) {
      if (Contains(a.text, model)) {
        form2.cmdUpgradeSW.enabled = true;
        form2.cmdOpenFile1.enabled = true;
        return true;
      }
      form2.cmdUpgradeSW.enabled = false;
      ReportError(kModelMismatch);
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

}  // namespace upg
