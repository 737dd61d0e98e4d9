// The projector checks: the ping and the model check against the uP image
// path.
#include <cctype>
#include <string>

#include "upgrader/common/messages.h"
#include "upgrader/link/link.h"

namespace upg {

namespace {

bool Contains(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

// The model the projector's answer names, as a message may quote it: from
// its "QM" to the end of that line (the echo of the query before it left
// out), bytes beyond ASCII as '?', at most 40 characters.
std::string ReportedModel(const std::string& answer) {
  constexpr size_t kMaxQuoted = 40;
  std::string out;
  for (size_t i = answer.find("QM"); i < answer.size(); ++i) {
    const unsigned char u = static_cast<unsigned char>(answer[i]);
    if (u < 0x20 || u == 0x7F) break;
    out.push_back(u >= 0x80 ? '?' : answer[i]);
  }
  if (out.size() > kMaxQuoted) out = out.substr(0, kMaxQuoted) + "...";
  return out;
}

}  // namespace

std::string ListModelOf(const std::string& upImagePath) {
  for (const char* m : {"2640", "2660", "5480"})
    if (Contains(upImagePath, m)) return m;
  return {};
}

ProjectorLink::Answer ProjectorLink::QueryExchange(const std::string& command) {
  // The projector's answer is given this long after the command's CR.
  constexpr int32_t kAnswerMs = 200;
  form2.Text2.text.clear();
  const bool sent = SendCommand(command);
  Delay(kAnswerMs);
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

// The model the projector's answer names, for the model event: the word
// that begins with its first "QM" ("QM2640"), letters and digits only.
std::string ModelWord(const std::string& answer) {
  const size_t at = answer.find("QM");
  if (at == std::string::npos) return {};
  size_t end = at;
  while (end < answer.size() && std::isalnum(static_cast<unsigned char>(answer[end]))) ++end;
  return answer.substr(at, end - at);
}

}  // namespace

bool ProjectorLink::CheckModel() {
  try {
    const Answer a = QueryExchange("op model.name ?");
    modelAnswer = a.text;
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
    events().modelReported(ModelWord(a.text));
    const std::string model = ListModelOf(gUPFile);
    if (!model.empty()) {
      if (Contains(a.text, model)) {
        form2.cmdUpgradeSW.enabled = true;
        form2.cmdOpenFile1.enabled = true;
        return true;
      }
      form2.cmdUpgradeSW.enabled = false;
      ReportError(kModelMismatch, MsgIcon::Error,
                  ModelMismatchDetail(ReportedModel(a.text), model, gUPFile));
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
