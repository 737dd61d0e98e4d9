// The upgrade sequence: the main-processor download through the projector's
// text console ("Upgrade SW"), followed by the scaler download, in which
// vt5280isp burns the scaler image and its exit status and log tell the
// verdict.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "upgrader/common/verify_mode.h"
#include "upgrader/package/package.h"
#include "upgrader/upgrade/burn_progress.h"
#include "upgrader/upgrade/history.h"
#include "upgrader/upgrade/upgrade_plan.h"

namespace upg {

// What one burn writes into the folder in use for a scaler image of
// `imageBytes`: the tool's log.txt for the chosen verification, and in all
// the image's copy, that log and a margin for the rest (the tool's output,
// settings.ini).
uint64_t ExpectedLogBytes(uint64_t imageBytes, VerifyMode verify);
uint64_t BurnFolderBytes(uint64_t imageBytes, VerifyMode verify);

// Removes the run folders (the scaler copy's) that runs ended before their
// clean-up (killed, their fleet stopped) left in `folder`: only one upgrader
// runs in a folder in use at a time, so none of them is in use by the one
// that holds it. Every run calls it once it holds its folder, and an
// upgrade again before it makes its own.
void RemoveStaleRunFolders(FileSystem& fs, const std::string& folder);

class UpgradeSequence : public UpgradePackage {
 public:
  using UpgradePackage::UpgradePackage;

  // "Upgrade SW": after the user's confirmation, both images are checked
  // once more, the uP image is sent, and the scaler download follows.
  void cmdUpgradeSW_Click();
  // The scaler download (the hidden "Flash SW" button).
  void cmdFlashSW2_Click();
  // The hidden button that runs the scaler download too.
  void Command1_Click();
  // The log's last line into the caption of Label5 (empty when the log is
  // missing or shorter than 24 bytes).
  void ReadLogLastLine();
  // The same line, read now: the last 24 bytes of log.txt up to a CR, its
  // edge spaces stripped.
  std::string LogLastLine();

  // Ends a running upgrade: the ISP tool is stopped at once and the handler
  // that runs the upgrade unwinds at its next wait, recording Stopped.
  // Safe to call from a signal's event or while closing the window.
  void RequestStop();

  // What the front end was given for this run, in place of what
  // settings.ini remembers and the driver rule: the console's --port and
  // --list, a fleet port run's driver. Empty for the window.
  PlanRequest given;
  // The plan of the upgrade "Upgrade SW" starts: the folders of the host,
  // the validated list and its images, the port in use, the driver.
  UpgradePlan Plan();

  // The ISP tool and the flash driver it is given, as the scaler download
  // starts it, and the tool's arguments for one run. The checks before
  // sending look at exactly these.
  std::string ToolPath();
  std::string DriverPath();
  std::vector<std::string> ToolArguments();
  // False while a uP download ends without the projector's "Right!": the
  // scaler download still runs, but its success is then no complete upgrade.
  bool upConfirmed = true;

  // The copy of the validated scaler image that the tool burns, taken just
  // before anything is sent into a fresh run folder in the folder in use
  // (read back to be the validated image); removed with its run folder
  // after the run.
  bool PrepareScalerCopy(const std::vector<uint8_t>& bytes);
  // The copy's source: the scaler image gScalerFile names, read now, when
  // it holds exactly the validated image; nothing otherwise.
  std::optional<std::vector<uint8_t>> ReadScalerImage();
  void RemoveScalerCopy();
  // Whether the copy, read back now, still holds the validated image.
  bool ScalerCopyIntact();
  // The copy as the tool is given it: its path from the folder in use.
  std::string scalerCopyArgument() const;
  std::string runFolder;       // the run folder's name in the folder in use
  std::string scalerCopyName;  // the copy as a working file ('/' inside)
  std::string scalerCopyPath;  // the copy's full path

  // How far the tool's burn has got, as the scaler download reads it from
  // the tool's output: the latest report, raised as the burn event on each
  // change while a tool run goes on, and once more when it ends. Display
  // only; it never decides the verdict.
  BurnReport burnReport;

  // The device the upgrade's port led to when the upgrade opened it (every
  // link followed); each run of the ISP tool is started only while the
  // port still leads there. Empty where the host cannot tell.
  std::string upgradeDevice;

  // The ISP tool's runs in the current upgrade, for its history line.
  ToolRunCount toolRuns;
  // The wall-clock time the current upgrade began, once it was confirmed.
  int64_t upgradeStartMs = 0;

  // Appends the history line of the upgrade that just ended; one that
  // cannot be written is recorded and said (the status text, an event,
  // a box).
  void KeepHistory();

 protected:
  // The serial control's line errors in this upgrade and the frames the
  // tool repeated in its runs (from their logs).
  std::string LineTrouble() override;

 private:
  // Restores the windows after a stopped upgrade and records Stopped (a
  // port that hung up: Failed, with a message that names the adapter).
  void EndStoppedUpgrade();
};

}  // namespace upg
