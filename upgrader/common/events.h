// What an upgrade tells its front ends as it goes, as typed events: the
// stage it entered, the uP transfer's bytes, the scaler burn's progress,
// every message box it showed, the model the projector reported, and the
// outcome it recorded. The window, the console, the fleet and the
// simulation host render these; none of them reads the windows' captions
// or compares message texts to learn what happened.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "upgrader/common/outcome.h"

namespace upg {

enum class UpgradeStage {
  Checking,        // the projector is asked for its download mode after its checks passed
  Preflight,       // everything both halves need is checked; nothing sent yet
  UpTransfer,      // the uP image goes to the projector
  WaitingForBoot,  // the projector restarts its main processor
  IspMode,         // the scaler is asked into ISP mode
  DriverLoad,      // the ISP tool loads its flash driver
  Burning,         // the ISP tool burns the scaler image
  Verifying,       // the ISP tool verifies the burn
  Done,            // both images went through and the burn was judged good
};

enum class MessageKind { Error, Information, Question };

// Checking: the burn checking what it burned after trouble on the line, a
// check of its own that the user did not ask for (not Verifying).
enum class BurnPhase { Connecting, DriverLoad, Burning, Checking, Verifying, Finishing };

// How far a run of the ISP tool has got, as the front ends show it.
// Display only: the verdict of a burn is the tool's log, never this.
struct BurnReport {
  bool running = false;   // a tool run is going on
  int attempt = 1;        // 2: the run that repeats a failed one
  BurnPhase phase = BurnPhase::Connecting;
  std::optional<double> percent;           // of the phase, 0 to 100; none: size unknown
  std::optional<uint32_t> secondsLeft;     // of the phase; none until a pace is known
  std::vector<std::string> toolLines;      // the tool's own lines since the last report
  // Since the scaler download began: the progress window's elapsed time.
  std::optional<uint32_t> elapsedSeconds;
};

// The names the event stream gives them: "preflight", "up-transfer", ...
const char* StageName(UpgradeStage stage);
const char* MessageKindName(MessageKind kind);
const char* BurnPhaseName(BurnPhase phase);
const char* ResultName(UpgradeResult result);
// The other way, for a reader of the stream or the history; nothing for a
// name that is none of them.
std::optional<UpgradeStage> StageOfName(const std::string& name);
std::optional<UpgradeResult> ResultOfName(const std::string& name);

// The observer a front end hands the upgrade. Every call comes on the
// thread that runs the upgrade, in the order things happened; what an
// observer does with one never changes what the upgrade does.
class UpgradeEvents {
 public:
  virtual ~UpgradeEvents() = default;
  // `text`: what the window shows on entering it (may be empty).
  virtual void stageEntered(UpgradeStage /*stage*/, const std::string& /*text*/) {}
  virtual void transferProgress(uint64_t /*sentBytes*/, uint64_t /*totalBytes*/) {}
  virtual void burnProgress(const BurnReport& /*report*/) {}
  // Raised just before the box shows (a question: before it is answered).
  virtual void messageShown(MessageKind /*kind*/, const std::string& /*text*/,
                            const std::string& /*detail*/) {}
  // The model the projector answered "op model.name ?" with.
  virtual void modelReported(const std::string& /*model*/) {}
  // The upgrade's line could not be added to history.jsonl: `message`
  // says where and why. Raised just before the outcome.
  virtual void historyNotKept(const std::string& /*message*/) {}
  // Once per upgrade that "Upgrade SW" (or a scaler download on its own)
  // started, when its verdict is final.
  virtual void outcomeRecorded(const UpgradeOutcome& /*outcome*/) {}
};

// An observer made of functions, each called when set: for a front end
// that only redraws on some events, and for tests.
struct EventCallbacks : UpgradeEvents {
  std::function<void(UpgradeStage, const std::string&)> onStage;
  std::function<void(uint64_t, uint64_t)> onTransfer;
  std::function<void(const BurnReport&)> onBurn;
  std::function<void(MessageKind, const std::string&, const std::string&)> onMessage;
  std::function<void(const std::string&)> onModel;
  std::function<void(const std::string&)> onHistoryNotKept;
  std::function<void(const UpgradeOutcome&)> onOutcome;

  void stageEntered(UpgradeStage stage, const std::string& text) override {
    if (onStage) onStage(stage, text);
  }
  void transferProgress(uint64_t sent, uint64_t total) override {
    if (onTransfer) onTransfer(sent, total);
  }
  void burnProgress(const BurnReport& report) override {
    if (onBurn) onBurn(report);
  }
  void messageShown(MessageKind kind, const std::string& text, const std::string& detail) override {
    if (onMessage) onMessage(kind, text, detail);
  }
  void modelReported(const std::string& model) override {
    if (onModel) onModel(model);
  }
  void historyNotKept(const std::string& message) override {
    if (onHistoryNotKept) onHistoryNotKept(message);
  }
  void outcomeRecorded(const UpgradeOutcome& outcome) override {
    if (onOutcome) onOutcome(outcome);
  }
};

}  // namespace upg
