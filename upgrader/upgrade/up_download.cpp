// "Upgrade SW": the main-processor download, followed by the scaler download.
//
// The projector's main processor is talked into taking a new image through
// its text console: "op dlmy", its 'y' prompt, our "y", its 40000H prompt,
// the size text, its "file" prompt, then the 262144 image bytes in 1024-byte
// writes, "Right!" and "BOOT". Every wait goes through Delay, so the receive
// handler keeps filling the reply buffer (Text2) meanwhile.
//
// Nothing is sent unless both halves can run: before the first byte the
// preflight checks the port number, the folder in use and its free space,
// the ISP tool and its flash driver, and both images, which are read once
// more and compared with what the list validation accepted; the uP image is
// sent from that reading and the scaler image is burned from a copy of it,
// so a file changed on its stick or share in the meantime can never reach
// the projector. After the ping, the projector's model is checked against
// the list, since the port may lead to another projector than the one
// checked when the list was chosen.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "upgrader/upgrade/upgrade.h"
#include "upgrader/common/messages.h"
#include "upgrader/common/port_number.h"
#include "upgrader/common/text.h"
#include "upgrader/common/stop.h"

namespace upg {

namespace {

// The download's waits, each a Delay (the window's events go on through
// it). A prompt is waited for in half-second passes: 61 for the 'y', the
// "file" prompt and "BOOT" (about 30 s), 21 for the size prompt, 8 for
// "Right!".
constexpr int32_t kPassMs = 500;
constexpr int kLastPromptPass = 60;
constexpr int kLastSizePass = 20;
constexpr int kLastRightPass = 7;
// Before the size text is sent, and after the image's last write.
constexpr int32_t kBeforeSizeMs = 1000;
constexpr int32_t kAfterImageMs = 500;
// The projector restarting its main processor after "BOOT", before the
// scaler's turn.
constexpr int32_t kMainRestartMs = 4000;

constexpr const char* kConfirmUpgrade =
    "This upgrading process may take 15 minutes. During this time, DO NOT EXIT THIS PROGRAM "
    "and DO NOT PULL OUT COMMUNICATION CABLE. Otherwise, it will cause serious damage to the "
    "projector. Do you want to continue?";

// The size text: the image's size in upper-case hex without leading zeros
// (262144 -> "40000").
std::string SizeText(size_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(bytes));
  return buf;
}

// The five controls that Disable_object switches off, as they were.
struct ControlStates {
  explicit ControlStates(const Form2& f)
      : upgrade(f.cmdUpgradeSW.enabled), openFile(f.cmdOpenFile1.enabled),
        test(f.cmdTest.enabled), rs232(f.RS_232.enabled), text2(f.Text2.enabled) {}
  void restore(Form2& f) const {
    f.cmdUpgradeSW.enabled = upgrade;
    f.cmdOpenFile1.enabled = openFile;
    f.cmdTest.enabled = test;
    f.RS_232.enabled = rs232;
    f.Text2.enabled = text2;
  }
  bool upgrade, openFile, test, rs232, text2;
};

// Leaves the preparation early. `restored`: the error trap has already
// ended the run and restored the window; otherwise (a prompt that never
// came) the clean-up path follows, after `message` is shown.
struct EndRun {
  bool restored;
  const char* message = nullptr;
};

// One uP download: the stages in the order the projector expects them.
class UpDownload {
 public:
  explicit UpDownload(UpgradeSequence& app)
      : app_(app), f_(app.form2), comm_(app.host.comm), before_(app.form2) {}

  void run() {
    f_.pExit.enabled = false;
    if (!app_.Ask(kConfirmUpgrade)) {
      f_.pExit.enabled = true;
      app_.outcome.result = UpgradeResult::Declined;
      return;
    }
    app_.outcome = {UpgradeResult::Running, {}};
    app_.upgradeStartMs = app_.host.shell.utcMilliseconds();
    app_.upConfirmed = true;
    app_.upgradeDevice.clear();
    f_.mousePointer = MousePointer::Hourglass;
    f_.StatusBar1.simpleText = kDownloadingWait;
    app_.events().stageEntered(UpgradeStage::Preflight, f_.StatusBar1.simpleText);
    before_ = ControlStates(f_);
    app_.Disable_object();
    f_.ProgressBar1.value = 0;

    if (!comm_.portOpen()) {
      cleanUp();
      return;
    }
    if (!preflight()) return;
    if (!prepareProjector()) return;
    if (!sendImage()) return;
    app_.events().stageEntered(UpgradeStage::WaitingForBoot,
                               app_.upConfirmed ? f_.StatusBar1.simpleText : std::string());
    if (!waitForBootReport()) return;

    // The projector restarts its main processor; then the scaler's turn.
    app_.Delay(kMainRestartMs);
    app_.cmdFlashSW2_Click();
    f_.pExit.enabled = true;
  }

 private:
  // Everything both halves of the upgrade need, checked while nothing has
  // been sent yet, so that a run never stops between the uP image and the
  // scaler burn for a reason that could have been seen before: the port
  // number the tool takes, the folder for the log, the copy and settings,
  // the tool and its driver, both images unchanged, room for the copy and
  // the log, and the copy itself. Each refusal says which.
  bool preflight() {
    const int port = comm_.commPort();
    if (!PortInRange(port)) return refuse(PortOutOfRangeMessage(port));
    const std::string folder = app_.host.shell.dataFolder();
    // No file the upgrade writes (log.txt, isp-output.txt, history.jsonl,
    // settings.ini, a run folder) may be one it reads: the list, an image,
    // the driver.
    if (const std::optional<PlanClash> clash = OutputClash(app_.host.fs, app_.Plan()))
      return refuse(PlanClashMessage(PlanClashText(*clash)));
    const std::string unwritable = app_.host.fs.writeProblem(folder);
    if (!unwritable.empty()) return refuse(FolderNotWritableMessage(folder, unwritable));
    if (!shippedFilesUsable()) return false;

    std::optional<std::vector<uint8_t>> up = ReadValidatedImage(app_.host.fs, app_.validatedUp);
    std::optional<std::vector<uint8_t>> scaler = app_.ReadScalerImage();
    if (!up || !scaler || up->size() != static_cast<size_t>(app_.gUPSize)) {
      const std::string& changed = up && scaler ? app_.validatedUp.path
                                   : up         ? app_.gScalerFile
                                                : app_.validatedUp.path;
      return refuse(kListNotValid, true, ImageChangedDetail(changed));
    }
    if (!roomForTheBurn(folder, scaler->size())) return false;
    if (!app_.PrepareScalerCopy(*scaler)) return refuse({});
    upImage_ = std::move(*up);
    return true;
  }

  // The ISP tool and the flash driver it will be given.
  bool shippedFilesUsable() {
    const std::string tool = app_.ToolPath();
    const std::string notRunnable = app_.host.fs.runProblem(tool);
    if (!notRunnable.empty()) return refuse(ToolNotRunnableMessage(tool, notRunnable));
    const std::string driver = app_.DriverPath();
    const std::string unreadable = app_.host.fs.readProblem(driver);
    if (!unreadable.empty()) {
      // A driver given by the fleet is the fleet's choice: no other folder helps.
      const std::string hint = app_.given.driver ? std::string()
                                                 : DriverWhereHint(app_.host.shell.dataFolder(),
                                                                   app_.host.shell.programFolder());
      return refuse(DriverUnreadableMessage(driver, unreadable, hint));
    }
    // vt5280isp skips a driver's first 2,048 bytes and sends the rest: a
    // driver no bigger than that loads nothing, and the burn that follows
    // runs without one.
    const FileRead sized = app_.host.fs.readFile(driver, kDriverSkippedBytes);
    if (sized.result == FileRead::Result::Read) return refuse(DriverTooSmallMessage(driver, sized.size));
    return true;
  }

  // The copy of the scaler image and the tool's log for the chosen
  // verification, with a margin, must fit into the folder in use.
  bool roomForTheBurn(const std::string& folder, size_t scalerBytes) {
    const std::optional<uint64_t> free = app_.host.fs.freeBytes(folder);
    if (!free) return refuse(FreeSpaceUnknownMessage(folder));
    const uint64_t needed = BurnFolderBytes(scalerBytes, app_.verifyBurn);
    if (*free < needed)
      return refuse(NoRoomMessage(folder, "the scaler image's copy and the tool's log", needed, *free));
    return true;
  }

  // Ends the run before anything was sent, with `message` (none: it has
  // been shown). The controls are as they were before "Upgrade SW" was
  // clicked; a changed image also takes "Upgrade SW" away until the list
  // is chosen again.
  bool refuse(const std::string& message, bool listChanged = false,
              const std::string& detail = {}) {
    endBeforeSending();
    if (listChanged) {
      f_.ListFileOK = false;
      f_.cmdUpgradeSW.enabled = false;
    }
    if (!message.empty()) app_.ReportError(message, MsgIcon::Error, detail);
    markRefused();
    return false;
  }

  // A check that failed before the first byte of the upgrade went out.
  void markRefused() {
    if (app_.outcome.result == UpgradeResult::Failed) app_.outcome.result = UpgradeResult::Refused;
  }

  // The ping, then the dialogue up to the projector's "file" prompt.
  bool prepareProjector() {
    // The size of the bytes that will be sent, as preflight read them back.
    const std::string sizeText = SizeText(upImage_.size());
    try {
      prep([&] { comm_.setPortOpen(false); });
      prep([&] {
        comm_.setPortOpen(true);
        app_.NotePortOpened();
      });
      // Both halves go to this device: the tool is started only while the
      // port still leads here.
      app_.upgradeDevice = comm_.openedDevice();
      bool pinged = false;
      prep([&] { pinged = app_.CheckConnection(); });
      if (!pinged) {
        endAfterCheck();
        return false;
      }
      // The projector on this port may not be the one the list was checked
      // against (another port chosen, another projector plugged in).
      bool modelMatches = false;
      prep([&] { modelMatches = app_.CheckModel(); });
      if (!modelMatches) {
        endAfterCheck();
        markRefused();
        return false;
      }
      prep([&] {
        app_.Disable_object();  // a successful ping has enabled Open File
        f_.lblFileCount.caption = "Processing, please wait ...";
        app_.events().stageEntered(UpgradeStage::Checking, f_.lblFileCount.caption);
        f_.ProgressBar1.visible = true;
        f_.UpgradeRunning = true;
      });
      askForDownloadMode();
      sendSize(sizeText);
      prep([&] { comm_.setInputMode(1); });
    } catch (const EndRun& end) {
      if (!end.restored) {
        cleanUp();
        if (end.message) app_.ReportError(end.message);
      }
      return false;
    } catch (const std::exception&) {
      endEarly();
      return false;
    }
    return true;
  }

  // "op dlmy", the projector's 'y' prompt, answered with "y". A projector
  // that got the command more than once (it neither echoed it nor asked
  // within the pause before the repeat) may have taken the first and then
  // the repeat's 'y' as its answer, and would take the upgrader's "y" and
  // size text for the size and the image: its prompt is not answered.
  void askForDownloadMode() {
    prep([&] { app_.SendCommand(kUpDownloadCommand); });
    const bool repeated = app_.commandTransmissions > 1;
    for (int k = 0; k <= kLastPromptPass; ++k) {
      bool prompted = false;
      prep([&] {
        if (HoldsYesPrompt(f_.Text2.text)) {
          if (repeated) throw EndRun{false, kDownloadCommandRepeated};
          comm_.output("y");
          f_.Text2.text.clear();
          prompted = true;
        } else {
          app_.Delay(kPassMs);
        }
      });
      if (prompted) return;
    }
    throw EndRun{false, kNoDownloadPrompt};
  }

  // The size prompt, the size text, then the "file" prompt.
  void sendSize(const std::string& sizeText) {
    bool sizeAsked = false;
    for (int k = 0; k <= kLastSizePass && !sizeAsked; ++k) {
      if (HoldsExactly(TrimSpaces(f_.Text2.text), "40000H")) {
        sizeAsked = true;
      } else if (k < kLastSizePass) {
        app_.Delay(kPassMs);
      }
    }
    if (!sizeAsked) throw EndRun{false, kNoSizePrompt};

    app_.Delay(kBeforeSizeMs);
    prep([&] { comm_.output(sizeText); });
    for (int k = 0; k <= kLastPromptPass; ++k) {
      app_.Delay(kPassMs);
      if (HoldsExactly(TrimSpaces(f_.Text2.text), "file", {"file", "File"})) return;
      if (k < kLastPromptPass) app_.Delay(kPassMs);
    }
    throw EndRun{false, kNoFilePrompt};
  }

  // The image bytes in 1024-byte writes, from the copy read at the check;
  // then the projector's "Right!". From here on every error takes the
  // clean-up path.
  bool sendImage() {
    try {
      const size_t size = upImage_.size();
      const size_t blocks = size / 1024;
      const size_t rest = size % 1024;
      f_.lblFileCount.caption = "Downloading file 1 of 2";
      app_.events().stageEntered(UpgradeStage::UpTransfer, f_.lblFileCount.caption);
      // Only a "Right!" that comes after the image counts: one already in
      // the reply buffer (a repeated command answered late, a projector's
      // own chatter) would pass an image it never took.
      f_.Text2.text.clear();
      for (size_t b = 1; b <= blocks; ++b) {
        f_.ProgressBar1.value = static_cast<double>(b) / static_cast<double>(blocks) * 100.0;
        app_.host.loop.processEvents(0);
        if (app_.stopRequested || !app_.portLost.empty()) throw UpgradeStopped{};
        sendBlock((b - 1) * 1024, 1024);
        app_.events().transferProgress(b * 1024, size);
      }
      f_.ProgressBar1.value = 100;
      app_.host.loop.processEvents(0);
      if (rest != 0) {
        sendBlock(blocks * 1024, rest);
        app_.events().transferProgress(size, size);
      }
      const bool answeredEarly = answeredBeforeTheImageEnded();
      comm_.setInputMode(0);
      comm_.output("\r\n");
      // The checks for "Right!" count from when the image is on the line.
      app_.WaitForTransmitDrain();
      // Without "Right!" the run still goes on to the boot report and the
      // scaler; its end then says that the upgrade is not complete.
      app_.upConfirmed = waitForRight(answeredEarly);
      f_.mousePointer = MousePointer::Default;
      f_.UpgradeRunning = false;
      f_.ProgressBar1.visible = false;
      app_.host.shell.beep();
      app_.Delay(kAfterImageMs);
      return true;
    } catch (const UpgradeStopped&) {
      throw;
    } catch (...) {
      cleanUp();
      return false;
    }
  }

  void sendBlock(size_t from, size_t n) {
    comm_.outputBytes(std::vector<uint8_t>(upImage_.begin() + static_cast<std::ptrdiff_t>(from),
                                           upImage_.begin() + static_cast<std::ptrdiff_t>(from + n)));
  }

  // Right after the last image write: what the projector has sent while
  // the image went out is taken into the reply buffer. A "Right!" there
  // (in any case) came before the projector could have had the whole
  // image, so it took something else for its image; nothing it says
  // afterwards confirms this one. The buffer is then emptied for the
  // answer to the whole image.
  bool answeredBeforeTheImageEnded() {
    f_.Text2.text += TrimSpaces(comm_.input());
    const bool early = ContainsIgnoringCase(f_.Text2.text, "Right!");
    f_.Text2.text.clear();
    return early;
  }

  // "Right!", judged on the buffer taken before each wait; after a
  // "Right!" that came before the image ended, none counts.
  bool waitForRight(bool answeredEarly) {
    const std::string detail = answeredEarly ? kRightBeforeTheImageEnded : "";
    for (int k = 0; k <= kLastRightPass; ++k) {
      std::string taken = TrimSpaces(f_.Text2.text);
      app_.Delay(kPassMs);
      size_t at = FindIgnoringCase(taken, "Right!");
      if (at == std::string::npos) {
        if (k == kLastRightPass) {
          app_.ReportError(kUpDownloadFailed, MsgIcon::Error, detail);
          return false;
        }
      } else if (taken.compare(at, 6, "Right!") == 0) {
        if (answeredEarly) break;
        f_.StatusBar1.simpleText = kUpDownloadedOk;
        return true;
      }
    }
    if (answeredEarly) app_.ReportError(kUpDownloadFailed, MsgIcon::Error, detail);
    return false;
  }

  // The projector's "BOOT", in any case, once it has restarted.
  bool waitForBootReport() {
    try {
      for (int k = 0; k <= kLastPromptPass; ++k) {
        if (FindIgnoringCase(f_.Text2.text, "BOOT") != std::string::npos) {
          f_.Text2.text.clear();
          return true;
        }
        app_.Delay(kPassMs);
      }
    } catch (const UpgradeStopped&) {
      throw;
    } catch (...) {
    }
    cleanUp();
    app_.ReportError(kNoBootReport);
    return false;
  }

  // The preparation trap: runs one step; a port held by another program is
  // passed over, a missing port and any other error end the run.
  template <typename Step>
  void prep(Step&& step) {
    try {
      step();
    } catch (const TrapError& e) {
      f_.StatusBar1.simpleText.clear();
      f_.UpgradeRunning = false;
      if (e.number == kCommPortInUse) return;
      if (e.number == kCommNoSuchPort) {
        app_.ReportPortInvalid(std::to_string(comm_.commPort()));
        f_.mousePointer = MousePointer::Default;
        app_.Enable_object();
        f_.cmdUpgradeSW.enabled = false;
        f_.cmdOpenFile1.enabled = false;
        f_.cmdTest.enabled = false;
        f_.pExit.enabled = true;
        throw EndRun{true};
      }
      endEarly();
      throw EndRun{true};
    } catch (const std::exception&) {
      endEarly();
      throw EndRun{true};
    }
  }

  // The common end of every timeout and of every error from the transfer on.
  // Each of its own steps that fails is skipped.
  void cleanUp() {
    f_.mousePointer = MousePointer::Default;
    app_.Enable_object();
    f_.StatusBar1.simpleText.clear();
    f_.UpgradeRunning = false;
    try {
      comm_.setInputMode(0);
    } catch (const std::exception&) {
    }
    bool portClosed = false;
    try {
      comm_.output("\r\n");
    } catch (const TrapError& e) {
      portClosed = e.number == kCommPortClosed;
    } catch (const std::exception&) {
    }
    app_.Enable_object();
    f_.mousePointer = MousePointer::Default;
    if (portClosed) app_.ReportError(kCommFailed);
    f_.pExit.enabled = true;
  }

  // A run ended by a check of the projector (the ping, the model): pointer
  // back, Exit, the port menu and the test button usable; "Upgrade SW" and
  // "Open File" as the check left them.
  void endAfterCheck() {
    const bool upgrade = f_.cmdUpgradeSW.enabled, openFile = f_.cmdOpenFile1.enabled;
    endEarly();
    f_.cmdUpgradeSW.enabled = upgrade;
    f_.cmdOpenFile1.enabled = openFile;
  }

  // A run refused before anything was sent leaves the window as it was.
  void endBeforeSending() {
    endEarly();
    before_.restore(f_);
  }

  // A run that ends before the transfer leaves the window usable: pointer
  // back to normal and the controls enabled, as the clean-up path does.
  void endEarly() {
    f_.StatusBar1.simpleText.clear();
    f_.UpgradeRunning = false;
    f_.mousePointer = MousePointer::Default;
    app_.Enable_object();
    f_.pExit.enabled = true;
  }

  UpgradeSequence& app_;
  Form2& f_;
  SerialControl& comm_;
  ControlStates before_;  // the controls as "Upgrade SW" found them
  std::vector<uint8_t> upImage_;
};

}  // namespace

void UpgradeSequence::cmdUpgradeSW_Click() {
  stopRequested = false;
  portLost.clear();
  host.comm.resetLineErrors();
  upgradeActive = true;
  toolRuns = {};
  record.beginUpgrade();
  try {
    UpDownload(*this).run();
  } catch (const UpgradeStopped&) {
    EndStoppedUpgrade();
  }
  upgradeActive = false;
  RemoveScalerCopy();
  // A run that ended without a verdict of its own (a silent early end) is
  // not complete, and says so.
  if (outcome.result == UpgradeResult::Running) {
    ReportError(kUpgradeNotComplete);
    outcome = {UpgradeResult::Failed, kUpgradeNotComplete};
  }
  // The history is a record for later: a line it cannot take changes
  // nothing of this upgrade or its verdict, but it is said.
  KeepHistory();
  RecordOutcome();
}

}  // namespace upg
