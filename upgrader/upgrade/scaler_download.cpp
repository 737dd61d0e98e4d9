// The scaler download: "op dlgf" puts the projector's scaler into ISP mode,
// then vt5280isp burns the scaler image over the same serial port, and the
// tool's exit status together with the last line of its log.txt tells
// whether it got through. A failed run is repeated once. While the tool
// runs, its output is kept in isp-output.txt for support and read for the
// burn's progress, which the front ends show.
//
// Steps that fail are passed over and the download goes on with the next
// one, except where a step says otherwise; but nothing that could make an
// old or foreign log decide the verdict is ever passed over.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "isp/tool_output.h"
#include "upgrader/upgrade/upgrade.h"
#include "upgrader/common/file_helpers.h"
#include "upgrader/common/messages.h"
#include "upgrader/common/settings_keys.h"
#include "upgrader/common/text.h"
#include "upgrader/common/stop.h"
#include "upgrader/common/validated_image.h"

namespace upg {

namespace {

constexpr const char* kSuccessLine = "Command: 0503 0000 fafd";
constexpr const char* kScalerCopyFile = "scaler_image.bin";
// What the tool prints when its device hung up, before it ends with
// status 1: a phrase of the tool's output contract, recorded by the upgrader.
constexpr const char* kToolHangUpLine = isp::output::kDeviceHungUp;

// The scaler download's waits, each a Delay (the window's events go on
// through it): up to 61 half-second passes for "TAVRON" (about 30 s), the
// scaler settling in ISP mode before the tool starts, and the tool's poll.
constexpr int32_t kPassMs = 500;
constexpr int kLastIspPass = 60;
constexpr int32_t kIspSettleMs = 4000;
constexpr int32_t kToolPollMs = 100;

// Size of the regular file at `path` in bytes; 0 when it cannot be read.
uint64_t FileBytes(FileSystem& fs, const std::string& path) {
  const FileRead r = fs.readFile(path, 0);
  const bool sized = r.result == FileRead::Result::Read || r.result == FileRead::Result::TooLarge;
  return sized ? r.size : 0;
}

class ScalerDownload {
 public:
  explicit ScalerDownload(UpgradeSequence& app) : app_(app), f_(app.form2), comm_(app.host.comm) {}

  void run() {
    enter();
    if (!openPort()) return exitCommon();
    askForIspMode();
    app_.Delay(kIspSettleMs);
    if (!removeOldLog()) return exitCommon();
    PassOver([&] {
      if (comm_.portOpen()) comm_.setPortOpen(false);
    });
    const std::vector<std::string> args = toolArguments();
    prepareProgress();
    for (int attempt = 0;; ++attempt) {
      if (!startTool(args)) return exitCommon();
      watchTool(attempt + 1);
      if (!portLeadsToTheUpgradesDevice(true)) return exitCommon();
      if (judgeToolRun() == ToolVerdict::Burned) return succeed();
      // One more run with the same arguments, the port still closed.
      if (attempt >= 1) break;
    }
    reportToolFailure();
    exitCommon();
  }

 private:
  void enter() {
    f_.UpgradeRunning = true;
    f_.ElapsedSeconds = 0;
    f_.mousePointer = MousePointer::Hourglass;
    PassOver([&] { app_.Disable_object(); });
    f_.lblFileCount.caption = "Downloading file 2 of 2";
    app_.events().stageEntered(UpgradeStage::IspMode, f_.lblFileCount.caption);
  }

  // No port, no download. A scaler download of its own (the hidden
  // buttons) takes the device it opened as the upgrade's.
  bool openPort() {
    try {
      if (!comm_.portOpen()) {
        comm_.setPortOpen(true);
        app_.NotePortOpened();
      }
    } catch (const std::exception&) {
      return false;
    }
    if (app_.upgradeDevice.empty()) app_.upgradeDevice = comm_.openedDevice();
    return true;
  }

  // The tool opens the port by its number: it must lead to the device that
  // took the uP image, or the scaler image would go to another projector.
  // Asked before each run and once more after it: a run during which the
  // port came to lead to another device cannot count, whatever its log
  // says. A port that leads nowhere now is a device that went away (an
  // adapter pulled out): the tool cannot open it, or hung up under it, and
  // the run's own verdict says so, naming the adapter.
  bool portLeadsToTheUpgradesDevice(bool afterARun = false) {
    if (app_.upgradeDevice.empty()) return true;  // the host cannot tell
    std::string now;
    PassOver([&] { now = comm_.currentDevice(); });
    if (now.empty() || now == app_.upgradeDevice) return true;
    app_.ReportError(afterARun ? ScalerPortMovedDuringBurnMessage(comm_.commPort(), app_.upgradeDevice, now)
                               : ScalerPortMovedMessage(comm_.commPort(), app_.upgradeDevice, now));
    return false;
  }

  // "op dlgf", then up to 61 half-second passes for the scaler's "TAVRON".
  // The tool is started whether or not the report came.
  void askForIspMode() {
    PassOver([&] { app_.SendCommand("op dlgf"); });
    if (!f_.Option2[1].value) return;  // already marked: no wait
    setIspMode(true);
    for (int k = 0; k <= kLastIspPass; ++k) {
      PassOver([&] { f_.Text2.text += comm_.input(); });
      if (ContainsIgnoringCase(f_.Text2.text, "TAVRON")) break;
      app_.Delay(kPassMs);
    }
  }

  // The log of an earlier run must be gone before the tool starts, or it
  // could be read as this run's verdict.
  bool removeOldLog() {
    const std::string problem =
        app_.host.fs.removeWorkingFile(app_.host.shell.dataFolder(), kLogFile);
    if (problem.empty()) return true;
    app_.ReportError(StaleLogMessage(app_.host.shell.dataFolder(), problem));
    return false;
  }

  std::vector<std::string> toolArguments() {
    std::vector<std::string> args;
    PassOver([&] { args = app_.ToolArguments(); });
    return args;
  }

  // The burn's progress counts against the sizes of the driver the tool
  // is told to load and of the scaler image; the tool's raw output of both
  // runs goes to isp-output.txt in the folder in use.
  void prepareProgress() {
    const std::string folder = app_.host.shell.dataFolder();
    const uint64_t driverBytes = FileBytes(app_.host.fs, app_.DriverPath());
    const uint64_t imageBytes = app_.gScalerSize > 0 ? static_cast<uint64_t>(app_.gScalerSize) : 0;
    progress_ = BurnProgress(driverBytes, imageBytes);
    std::string problem;
    PassOver([&] { output_ = app_.host.fs.createWorkingFile(folder, kToolOutputFile, problem); });
  }

  // The tool from the program folder, run in the folder in use, and only
  // on a copy that still holds the validated image, read back just before.
  bool startTool(const std::vector<std::string>& args) {
    if (!portLeadsToTheUpgradesDevice()) return false;
    if (!app_.ScalerCopyIntact()) {
      app_.ReportError(ScalerCopyChangedMessage(app_.host.shell.dataFolder()));
      return false;
    }
    StartResult started = StartResult::Other;
    try {
      started = app_.host.process.start(app_.ToolPath(), args, app_.host.shell.dataFolder());
    } catch (const std::exception&) {
      started = StartResult::Other;
    }
    switch (started) {
      case StartResult::Started: return ++app_.toolRuns.attempts, true;
      case StartResult::FileNotFound: app_.ReportError(kToolNotFound); break;
      case StartResult::NoResources: app_.ReportError(kToolNoResources); break;
      default: app_.ReportError(kToolNotOpened); break;
    }
    return false;
  }

  // The progress window stays on top and types out its animation while the
  // tool runs; there is no time limit. What the tool writes meanwhile is
  // read on every pass, and once more after it ended.
  void watchTool(int attempt) {
    progress_.startRun(attempt, app_.host.loop.tickCount());
    reportProgress();
    Form3& progress = app_.Form3_();
    progress.topMost = true;
    const std::string animation = kDownloadingWait;
    int n = 0;
    for (;;) {
      app_.host.loop.processEvents(0);
      app_.Delay(kToolPollMs);
      progress.visible = true;
      progress.Label1.caption.clear();
      if (n >= 29) {
        n = 0;
      } else {
        progress.Label1.caption = animation.substr(0, static_cast<size_t>(n));
        ++n;
      }
      bool ended = true;
      try {
        ended = app_.host.process.hasEnded();
      } catch (const std::exception&) {
      }
      readToolOutput();
      if (ended) break;
    }
    progress_.endRun();
    reportProgress();
    progress.topMost = false;
    progress.visible = false;
    f_.mousePointer = MousePointer::Default;
    progress.mousePointer = MousePointer::Default;
  }

  void readToolOutput() {
    std::string text;
    PassOver([&] { text = app_.host.process.takeOutput(); });
    if (text.empty()) return reportProgress();
    noteHangUp(text);
    if (output_) PassOver([&] { output_->write(text); });
    progress_.feed(text, app_.host.loop.tickCount());
    reportProgress();
  }

  // Progress is for the eyes only: a front end that fails to show it
  // stops nothing. A report goes out when the tool's progress or the
  // elapsed time changed.
  void reportProgress() {
    const uint32_t elapsed = static_cast<uint32_t>(std::max<int32_t>(f_.ElapsedSeconds, 0));
    if (!progress_.changed() && app_.burnReport.elapsedSeconds == elapsed) return;
    app_.burnReport = progress_.take(app_.host.loop.tickCount());
    app_.burnReport.elapsedSeconds = elapsed;
    PassOver([&] {
      enterBurnStage(app_.burnReport.phase);
      app_.events().burnProgress(app_.burnReport);
    });
  }

  // The tool's driver load, burn and verification are stages of the
  // upgrade of their own, entered once each and in that order: the tool
  // prints them in that order, so a stage passed between two reads of its
  // output (a small driver loads within one) is entered on the way.
  void enterBurnStage(BurnPhase phase) {
    static constexpr UpgradeStage kOrder[] = {UpgradeStage::DriverLoad, UpgradeStage::Burning,
                                              UpgradeStage::Verifying};
    int reached = -1;
    if (phase == BurnPhase::DriverLoad) reached = 0;
    if (phase == BurnPhase::Burning) reached = 1;
    if (phase == BurnPhase::Verifying) reached = 2;
    while (burnStages_ <= reached) app_.events().stageEntered(kOrder[burnStages_++], {});
  }

  // The tool's words that its device hung up, looked for across the
  // pieces its output comes in.
  void noteHangUp(const std::string& text) {
    const std::string seen = outputTail_ + text;
    if (seen.find(kToolHangUpLine) != std::string::npos) hungUp_ = true;
    const size_t keep = std::string(kToolHangUpLine).size();
    outputTail_ = seen.size() > keep ? seen.substr(seen.size() - keep) : seen;
  }

  // A run counts only when the tool itself said it succeeded (status 0) and
  // its log ends with the closing command; the window's Label5 shows that
  // last line, and the run's record holds the same judgement.
  ToolVerdict judgeToolRun() {
    std::string lastLine;
    PassOver([&] { lastLine = app_.LogLastLine(); });
    f_.Label5.caption = lastLine;
    CountToolRunLog(app_);
    ToolRun run;
    try {
      run.status = app_.host.process.exitStatus();
    } catch (const std::exception&) {
    }
    run.logClosed = lastLine == kSuccessLine;
    run.deviceHungUp = hungUp_;
    run.verdict = JudgeToolRun(run.status, run.logClosed, run.deviceHungUp);
    app_.record.toolRuns.push_back(run);
    hungUp_ = false;
    outputTail_.clear();
    return run.verdict;
  }

  // Both runs failed. A device that hung up under the tool is the adapter
  // pulled out, said as in the uP transfer; anything else is the tool's
  // failure, with what its last run said beside it.
  void reportToolFailure() {
    const ToolRun& last = app_.record.toolRuns.back();
    const std::string detail = ToolFailureDetail(last.status, last.logClosed);
    if (app_.record.anyToolHungUp()) {
      const std::string port =
          PortWithDevice("COM" + std::to_string(comm_.commPort()), app_.record.device);
      app_.ReportError(AdapterPulledMessage(port), MsgIcon::Error, detail);
      return;
    }
    app_.ReportError(kCommFailed, MsgIcon::Error, detail);
  }

  void succeed() {
    if (!app_.upConfirmed) {
      // The scaler half went through after a uP half the projector never
      // confirmed: not a complete upgrade, and said so instead of the
      // completion text. A run whose uP failure was already shown keeps
      // that failure as its verdict.
      f_.lblFileCount.caption.clear();
      app_.ReportError(kScalerBurnedUpUnconfirmed);
      return exitCommon();
    }
    f_.StatusBar1.simpleText = kDownloadComplete;
    f_.lblFileCount.caption.clear();
    if (app_.outcome.result == UpgradeResult::Running) {
      app_.outcome.result = UpgradeResult::Completed;
      app_.events().stageEntered(UpgradeStage::Done, {});
    }
    app_.ReportError(f_.StatusBar1.simpleText, MsgIcon::Information);
    exitCommon();
  }

  // Every path ends here.
  void exitCommon() {
    setIspMode(false);
    app_.upgradeDevice.clear();  // the next upgrade opens its own
    PassOver([&] { app_.Enable_object(); });
    f_.mousePointer = MousePointer::Default;
    PassOver([&] { app_.Form3_().mousePointer = MousePointer::Default; });
    f_.UpgradeRunning = false;
  }

  void setIspMode(bool on) {
    f_.Option2[0].value = on;
    f_.Option2[1].value = !on;
  }

  UpgradeSequence& app_;
  Form2& f_;
  SerialControl& comm_;
  BurnProgress progress_{0, 0};
  std::unique_ptr<OutputFile> output_;
  int burnStages_ = 0;  // how many of the tool's stages have been entered
  bool hungUp_ = false;     // the running tool said that its device hung up
  std::string outputTail_;  // the end of its output, for words cut in two
};

}  // namespace

void UpgradeSequence::Command1_Click() { cmdFlashSW2_Click(); }

std::string UpgradeSequence::ToolPath() {
  return host.shell.programFolder() + kPathSeparator + kToolFile;
}

// The flash driver the tool loads: the one the front end was given (a
// fleet's, for each of its ports), else by the driver rule (DriverOf).
std::string UpgradeSequence::DriverPath() {
  if (given.driver) return *given.driver;
  return DriverOf(host.fs, host.shell.programFolder(), host.shell.dataFolder());
}

UpgradePlan UpgradeSequence::Plan() {
  PlanRequest request = given;
  request.programFolder = host.shell.programFolder();
  request.folderInUse = host.shell.dataFolder();
  request.list = record.list;
  request.upImage = validatedUp.path;
  request.scalerImage = validatedScaler.path;
  request.driver = DriverPath();
  request.port = host.comm.commPort();
  UpgradePlan plan = MakeUpgradePlan(host.fs, request);
  plan.port.device = upgradeDevice;
  return plan;
}

// One element each: a path with blanks or shell characters stays one
// argument and can never add options. The driver goes by its name when it
// lies in the tool's working folder, else by its full path. The image is
// the copy, named by its path from the tool's working folder (the folder in
// use), so it needs no short name on any volume. No copy leaves "-p" last,
// so the tool refuses the command line.
std::vector<std::string> UpgradeSequence::ToolArguments() {
  const std::string image = scalerCopyArgument();
  const std::string driver = DriverPath();
  const std::string inFolder = host.shell.dataFolder() + kPathSeparator + kDriverFile;
  std::vector<std::string> args = {"-c", std::to_string(host.comm.commPort()),
                                   "-l", driver == inFolder ? std::string(kDriverFile) : driver,
                                   "-d", "7",
                                   "-b", "115200",
                                   "-p"};
  if (const char* check = VerifyToolOption(verifyBurn)) args.push_back(check);
  if (!image.empty()) args.push_back(image);
  return args;
}

void UpgradeSequence::cmdFlashSW2_Click() {
  if (upgradeActive) {
    ScalerDownload(*this).run();
    return;
  }
  // Started on its own (not after the uP download): it is an upgrade of its
  // own, with its own check of the image and its own verdict.
  stopRequested = false;
  portLost.clear();
  host.comm.resetLineErrors();
  upgradeActive = true;
  upConfirmed = true;
  record.beginUpgrade();
  outcome = {UpgradeResult::Running, {}};
  try {
    std::optional<std::vector<uint8_t>> scaler = ReadScalerImage();
    if (!scaler)
      ReportError(kListNotValid);
    else if (PrepareScalerCopy(*scaler))
      ScalerDownload(*this).run();
  } catch (const UpgradeStopped&) {
    EndStoppedUpgrade();
  }
  upgradeActive = false;
  RemoveScalerCopy();
  if (outcome.result == UpgradeResult::Running) outcome = {UpgradeResult::Failed, kUpgradeNotComplete};
  RecordOutcome();
}

void RemoveStaleRunFolders(FileSystem& fs, const std::string& folder) {
  for (const std::string& stale : fs.runFolders(folder, kRunFolderPrefix)) fs.removeRunFolder(folder, stale);
}

bool UpgradeSequence::PrepareScalerCopy(const std::vector<uint8_t>& bytes) {
  const std::string folder = host.shell.dataFolder();
  RemoveStaleRunFolders(host.fs, folder);
  std::string problem;
  std::optional<std::string> run = host.fs.makeRunFolder(folder, kRunFolderPrefix, problem);
  if (run) {
    runFolder = *run;
    scalerCopyName = runFolder + "/" + kScalerCopyFile;
    scalerCopyPath = folder + kPathSeparator + scalerCopyArgument();
    problem = WriteImageCopy(host.fs, folder, scalerCopyName, bytes, validatedScaler);
    if (problem.empty()) return true;
  }
  RemoveScalerCopy();
  ReportError(ScalerCopyMessage(folder));
  return false;
}

std::optional<std::vector<uint8_t>> UpgradeSequence::ReadScalerImage() {
  return ReadValidatedImage(host.fs, gScalerFile, validatedScaler);
}

std::string UpgradeSequence::scalerCopyArgument() const {
  if (runFolder.empty()) return {};
  return runFolder + kPathSeparator + kScalerCopyFile;
}

bool UpgradeSequence::ScalerCopyIntact() {
  return !scalerCopyName.empty() &&
         WorkingCopyMatches(host.fs, host.shell.dataFolder(), scalerCopyName, validatedScaler);
}

void UpgradeSequence::RemoveScalerCopy() {
  if (!runFolder.empty()) host.fs.removeRunFolder(host.shell.dataFolder(), runFolder);
  runFolder.clear();
  scalerCopyName.clear();
  scalerCopyPath.clear();
}

void UpgradeSequence::RequestStop() {
  stopRequested = true;
  try {
    host.process.stop();
  } catch (const std::exception&) {
  }
}

void UpgradeSequence::EndStoppedUpgrade() {
  try {
    host.process.stop();
  } catch (const std::exception&) {
  }
  try {
    host.comm.setInputMode(0);
  } catch (const std::exception&) {
  }
  if (form3) {
    form3->topMost = false;
    form3->visible = false;
    form3->mousePointer = MousePointer::Default;
  }
  form2.Option2[0].value = false;
  form2.Option2[1].value = true;
  form2.UpgradeRunning = false;
  form2.ProgressBar1.visible = false;
  form2.mousePointer = MousePointer::Default;
  form2.StatusBar1.simpleText = kUpgradeStopped;
  try {
    Enable_object();
  } catch (const std::exception&) {
  }
  form2.pExit.enabled = true;
  // A port that hung up ends the upgrade as a failure that names the
  // adapter, unless an error on the way has failed it already.
  if (!portLost.empty()) {
    if (outcome.result == UpgradeResult::Running)
      ReportError(AdapterPulledMessage(portLost));
    else
      form2.StatusBar1.simpleText = outcome.error;
    return;
  }
  outcome = {UpgradeResult::Stopped, kUpgradeStopped};
}

void UpgradeSequence::ReadLogLastLine() {
  form2.Label5.caption = LogLastLine();
}

std::string UpgradeSequence::LogLastLine() {
  const FileRead log = host.fs.readWorkingFile(host.shell.dataFolder(), kLogFile, 24, true);
  if (log.result != FileRead::Result::Read || log.size < 24 || log.bytes.size() != 24) return {};
  // One line: up to a CR (alone or before an LF) or the end of the file.
  std::string line = log.bytes;
  size_t cr = line.find('\r');
  if (cr != std::string::npos) line.resize(cr);
  size_t b = line.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  size_t e = line.find_last_not_of(' ');
  return line.substr(b, e - b + 1);
}

}  // namespace upg
