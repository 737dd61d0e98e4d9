// The plan of an upgrade: every file it reads or writes, each by its role,
// decided once from the command line, settings.ini (with the program
// folder's as fallback) and the folder in use, before anything is written.
// The window's and the console's "Upgrade SW", each port run of a fleet and
// the fleet itself make theirs with MakeUpgradePlan, and the check before
// sending refuses a plan in which a file the upgrade writes is one it reads
// or keeps (OutputClash).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "upgrader/common/host.h"

namespace upg {

// The ISP tool's file name, in the program folder.
inline constexpr const char* kToolFile = "vt5280isp";
// The flash driver's file name, in the folder in use or the program folder.
inline constexpr const char* kDriverFile = "VT5280_CFI_DRIVER.BIN";
// The ISP tool's raw output, kept for support in the folder in use.
inline constexpr const char* kToolOutputFile = "isp-output.txt";
// How the name of a run folder in the folder in use begins (the fresh
// folder of one run's working files, the scaler copy); six random
// characters follow, so no file of the user's can have its name.
inline constexpr const char* kRunFolderPrefix = "upgrader-run-";
// vt5280isp never sends the first 2,048 bytes of a driver file: a driver of
// that size or less loads nothing into the scaler's SRAM.
inline constexpr uint64_t kDriverSkippedBytes = 2048;

// The serial port of the upgrade: its COM number, and the device it led to
// when it was opened (empty until then).
struct PlanPort {
  int number = 0;
  std::string device;
};

struct UpgradePlan {
  std::string programFolder;
  std::string folderInUse;
  std::string settings;         // the folder in use's settings.ini: read and written
  std::string programSettings;  // the program folder's, only read; empty when it is `settings`
  std::string list;             // the list the user named, else the remembered one; empty: none
  std::string upImage;          // as the list names them, once the list validated; else empty
  std::string scalerImage;
  std::string driver;           // the flash driver the tool is given
  std::string log;              // log.txt, removed before each tool run
  std::string toolOutput;       // isp-output.txt, made afresh for each upgrade
  std::string history;          // history.jsonl, appended to
  std::optional<std::string> report;  // a fleet's --report, replaced whole
  // Folders whose contents the upgrade removes: a fleet's port folders.
  // Run folders (kRunFolderPrefix in the folder in use) are always such.
  std::vector<std::string> emptiedFolders;
  PlanPort port;
};

struct PlanRequest {
  std::string programFolder;
  std::string folderInUse;
  std::optional<std::string> list;    // --list; nothing: the remembered list
  // The list's images when it has been validated already; empty: the list
  // is read for them.
  std::string upImage, scalerImage;
  std::optional<std::string> driver;  // a fleet's driver for its port runs; nothing: the rule
  std::optional<std::string> report;
  std::optional<int> port;            // --port; nothing: the remembered port
  std::vector<std::string> emptiedFolders;
};

// The driver rule, the same for every run: the folder in use's
// VT5280_CFI_DRIVER.BIN when the user put one there, else the program
// folder's, where it ships.
std::string DriverOf(FileSystem& fs, const std::string& programFolder, const std::string& folderInUse);

// A setting of the folder in use's settings.ini, else, when the folder in
// use is not the program folder, of the program folder's (an
// administrator's default for every user).
std::string PlanSetting(FileSystem& fs, const std::string& programFolder, const std::string& folderInUse,
                        const std::string& section, const std::string& key);

// Reads, never writes: settings.ini and the list with its images.
UpgradePlan MakeUpgradePlan(FileSystem& fs, const PlanRequest& request);

// A file the upgrade would write that is one of the plan's other files, or
// a file of the plan that lies in a folder the upgrade empties.
struct PlanClash {
  std::string file;      // its role, in words ("the report")
  std::string filePath;
  std::string other;     // the other file's or folder's role
  std::string otherPath;
  bool inside = false;   // `file` lies inside the folder `other`
};

// Compares the files themselves (links followed, hard links and the
// spellings of a volume that ignores letter case included); a file not yet
// made by its folder and name. Nothing when the plan is sound.
std::optional<PlanClash> OutputClash(FileSystem& fs, const UpgradePlan& plan);
// The clash in words, naming both roles and paths ("the report /x/a is the
// same file as the flash driver /x/a: ..."), without a full stop.
std::string PlanClashText(const PlanClash& clash);

}  // namespace upg
