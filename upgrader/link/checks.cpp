// The projector checks: the ping and the model check against the uP image
// path.
#include <string>

#include "upgrader/common/messages.h"
#include "upgrader/link/link.h"

namespace upg {

namespace {

// The comparison is case-sensitive, and an empty needle is found in any text, so CheckModel tests
// for an empty model first.
bool Contains(const std::string& hay, const std::string& needle) {
  return hay.find(needle) != std::string::npos;
}

// The model the projector's answer names, as a message may quote it: from
// its "QM" to the end of that line (the echo of the query before it left
// out), bytes beyond ASCII as '?', at most 40 characters.
std::string QuotedModel(const std::string& answer) {
  constexpr size_t kMaxQuoted = 40;
  std::string out;
  // Without a "QM" find gives npos, the loop does not run and the result is empty.
  for (size_t i = answer.find("QM"); i < answer.size(); ++i) {
    // Plain char may be signed; bytes from 0x80 up would then be negative and end the quote as
    // control characters.
    const unsigned char u = static_cast<unsigned char>(answer[i]);
    if (u < 0x20 || u == 0x7F) break;
    out.push_back(u >= 0x80 ? '?' : answer[i]);
  }
  if (out.size() > kMaxQuoted) out = out.substr(0, kMaxQuoted) + "...";
  return out;
}

}  // namespace

// Searches the whole path, folder names included, and tries the models in this order:
// "/usb/up2660.bin" gives "2660". Empty means that the path names none of them.
std::string ListModelOf(const std::string& upImagePath) {
  for (const char* m : {"2640", "2660", "5480"})
    if (Contains(upImagePath, m)) return m;
  return {};
}

ProjectorLink::Answer ProjectorLink::QueryExchange(const std::string& command) {
  // The projector's answer is given this long after the command's CR.
  constexpr int32_t kAnswerMs = 200;
  // Text left from an earlier exchange would otherwise be read as part of this answer.
  form2.Text2.text.clear();
  const bool sent = SendCommand(command);
  Delay(kAnswerMs);
  // The sent flag lets callers tell a command that did not go out from a projector that stayed
  // silent; both leave the text empty.
  Answer a{form2.Text2.text, sent};
  form2.Text2.text.clear();
  return a;
}

bool ProjectorLink::CheckConnection() {
  try {
    const Answer a = QueryExchange("ky nop");
    // The command's own "nop" is lower case, so its echo alone does not count as an answer.
    if (!a.text.empty() && Contains(a.text, "NOP")) {
      form2.cmdOpenFile1.enabled = true;
      return true;
    }
    if (a.text.empty() && !a.sent) {  // SendCommand has told the user
      // Only the state is noted, with the words already shown, so the user does not get a second
      // message.
      NoteProjectorCheck(Readiness::ProjectorFailed, record.lastErrorSaid);
      return false;
    }
    form2.cmdUpgradeSW.enabled = false;
    form2.cmdOpenFile1.enabled = false;
    FailProjectorCheck(Readiness::ProjectorFailed, kCommFailed);
    return false;
  } catch (const std::exception&) {
    FailProjectorCheck(Readiness::ProjectorFailed, kCommFailed);
    return false;
  }
}

void ProjectorLink::NoteProjectorCheck(Readiness state, const std::string& said) {
  record.projectorState = state;
  record.projectorSaid = said;
}

// Shows the message and records it as the reason; the detail goes to ReportError alone.
void ProjectorLink::FailProjectorCheck(Readiness state, const std::string& message,
                                       const std::string& detail) {
  ReportError(message, MsgIcon::Error, detail);
  NoteProjectorCheck(state, message);
}

bool ProjectorLink::CheckModel() {
  try {
    const Answer a = QueryExchange("op model.name ?");
    if (a.text.empty()) {
      if (!a.sent) {
        NoteProjectorCheck(Readiness::ProjectorFailed, record.lastErrorSaid);
        return false;
      }
      form2.cmdUpgradeSW.enabled = false;
      form2.cmdOpenFile1.enabled = false;
      FailProjectorCheck(Readiness::ProjectorFailed, kCommFailed);
      return false;
    }
    // The query holds no "QM", so an echo without an answer fails here.
    if (!Contains(a.text, "QM")) {
      form2.cmdUpgradeSW.enabled = false;
      form2.cmdOpenFile1.enabled = false;
      FailProjectorCheck(Readiness::ProjectorFailed, kCommFailed);
      return false;
    }
    // Recorded before the comparison, so a projector that does not match is still named.
    record.model = ModelToken(a.text);
    events().modelReported(record.model);
    const std::string model = ListModelOf(gUPFile);
    if (!model.empty()) {
      // For up2640.bin the answer must contain "2640": QM2640-B is ready, QM2660 is a mismatch.
      if (Contains(a.text, model)) {
        form2.cmdUpgradeSW.enabled = true;
        form2.cmdOpenFile1.enabled = true;
        NoteProjectorCheck(Readiness::Ready, {});
        return true;
      }
      form2.cmdUpgradeSW.enabled = false;
      FailProjectorCheck(Readiness::ModelMismatch, kModelMismatch,
                         ModelMismatchDetail(QuotedModel(a.text), model, gUPFile));
      form2.cmdOpenFile1.enabled = true;
      return false;
    }
    // The path names no model, so there is nothing to compare. With gNoListFile set the check ends
    // as NotChecked, without a message; otherwise an answer with "QM" is enough for Ready.
    form2.cmdOpenFile1.enabled = true;
    if (gNoListFile) {
      NoteProjectorCheck(Readiness::NotChecked, {});
      return false;
    }
    form2.cmdUpgradeSW.enabled = true;
    NoteProjectorCheck(Readiness::Ready, {});
    return true;
  } catch (const std::exception&) {
    FailProjectorCheck(Readiness::ProjectorFailed, kCommFailed);
    return false;
  }
}

}  // namespace upg
