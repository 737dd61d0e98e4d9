// The texts that the upgrader shows its user, in one place.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace upg {

inline constexpr const char* kCommFailed = "Communication with projector failed.";
inline constexpr const char* kListNotValid =
    "Selected text file is not valid. Please select a valid file.";
// The status text of an upgrade from the user's Yes on.
inline constexpr const char* kDownloadingWait = "Downloading, please wait ...";
// A fleet's port whose run the fleet had to end (on Windows, with its job).
inline constexpr const char* kFleetRunEnded = "The upgrade was ended by the fleet.";
// The status text once the projector confirmed the uP image.
inline constexpr const char* kUpDownloadedOk =
    "uP software downloaded ok. Now starting scaler software download. Please wait ...";
inline constexpr const char* kDownloadComplete =
    "Download complete. Don't forget to turn the projector AC power off and on again to "
    "complete the software upgrading process.";

// Ends of an upgrade that would otherwise pass without a word.
inline constexpr const char* kNoDownloadPrompt =
    "The projector did not ask for the uP software. Nothing was sent. The upgrade is not "
    "complete.";
inline constexpr const char* kDownloadCommandRepeated =
    "The projector did not answer \"op dlmy\" at once, so it was sent again and the projector "
    "may have taken the repeat as its answer. Nothing was sent. The upgrade is not complete.";
inline constexpr const char* kNoSizePrompt =
    "The projector did not ask for the size of the uP software. Nothing was sent. The upgrade "
    "is not complete.";
inline constexpr const char* kNoFilePrompt =
    "The projector did not ask for the uP software file. Nothing was sent. The upgrade is not "
    "complete.";
inline constexpr const char* kNoBootReport =
    "The projector did not restart (no BOOT report) after the uP software was sent. The "
    "scaler software was not sent. The upgrade is not complete.";
inline constexpr const char* kUpgradeNotComplete = "The upgrade did not complete.";
inline constexpr const char* kScalerBurnedUpUnconfirmed =
    "The scaler software was burned, but the uP software was not confirmed: the upgrade is not "
    "complete.";
inline constexpr const char* kModelMismatch = "Text file doesn't match the connected projector.";
// The communication test's two ends.
inline constexpr const char* kTestOk = "Test OK!";
inline constexpr const char* kTestFailed = "Test failed!";
// The projector did not confirm the uP image with "Right!".
inline constexpr const char* kUpDownloadFailed = "ERROR: uP software download failed!";
// Beside it, when the projector said "Right!" before the whole image was sent.
inline constexpr const char* kRightBeforeTheImageEnded =
    "The projector said \"Right!\" before the whole uP software was sent.";
// The scaler tool could not be started: its program file is missing, the
// system lacks the resources, or any other reason.
inline constexpr const char* kToolNotFound = "ERROR: Can't find file.";
inline constexpr const char* kToolNoResources = "Error!";
inline constexpr const char* kToolNotOpened = "ERROR: Can't open file.";
// The list's images have the wrong size.
inline constexpr const char* kUpSizeIncorrect = "ERROR: uP file size incorrect.";
inline constexpr const char* kScalerSizeIncorrect = "ERROR: Scaler file size incorrect.";
// The list or one of its images is missing: the system's short
// description of that ("File not found", "Path not found"), then the rest.
inline std::string NotFoundMessage(const std::string& description) {
  return description + ". Please find the (.bin) binary file(s) listed in the selected text file.";
}
// The port dialog could not take the port number settings.ini remembers.
inline std::string RememberedPortUnusableMessage(const std::string& field) {
  return "The port number remembered in settings.ini (" + field +
         ") cannot be used. Please select an available RS232 port.";
}
inline constexpr const char* kUpgradeStopped = "The upgrade was stopped and is not complete.";
// The console's last line when the upgrade question was answered No (or
// the input ended before an answer).
inline constexpr const char* kUpgradeDeclined =
    "The upgrade was not started: the question was answered No.";

// The console's last line when "Upgrade SW" stayed off: which check
// kept it off (`reason`), and that nothing was upgraded.
inline std::string UpgradeNotAvailableNote(const std::string& reason) {
  return "\"Upgrade SW\" is not available (" + reason + "): nothing was upgraded.";
}
inline std::string NotAvailablePortClosed(const std::string& port) {
  return "the port " + port + " did not open";
}
// `how`: ": " and the message that the check ended with, or empty.
inline std::string NotAvailableProjectorCheck(const std::string& port, const std::string& how) {
  return "the projector check on " + port + " failed" + how;
}
inline constexpr const char* kNotAvailableNoList = "no upgrade list was chosen; give one with --list";
inline std::string NotAvailableListInvalid(const std::string& list, const std::string& how) {
  return "the list " + list + " did not pass its check" + how;
}

// The window program started where there is no display to show it on.
inline constexpr const char* kNoDisplay =
    "No display: the window needs one; use upgrader --console (see --help).";

// What the upgrader tells the system when it asks it not to sleep during
// an upgrade, and the console's line when the system would not promise it.
inline constexpr const char* kStayAwakeWho = "upgrader";
inline constexpr const char* kStayAwakeWhy = "A projector's software is being upgraded";
inline std::string StayAwakeRefusedMessage(const std::string& problem) {
  return "The PC is not kept awake during the upgrade (" + problem +
         "): do not let it sleep until the upgrade has ended.";
}

// "COM" + the port + " is invalid. Please select an available RS232 port."
inline std::string PortInvalidMessage(const std::string& port) {
  return "COM" + port + " is invalid. Please select an available RS232 port.";
}

// Beside it, for a port text that names no port the scaler tool can use.
inline std::string PortNumberDetail(const std::string& text) {
  return "\"" + text + "\" is not a port number from 1 to 255 (the ports the scaler tool takes); "
         "no port was opened.";
}

// "COM" + the port + " is currently being used by another program.  Please
// close that program and try again." (two blanks after the first sentence).
inline std::string PortInUseMessage(const std::string& port) {
  return "COM" + port +
         " is currently being used by another program.  Please close that program and try again.";
}

// The folder where the log and settings are kept cannot be written.
inline std::string FolderNotWritableMessage(const std::string& folder, const std::string& reason) {
  return "The upgrade cannot start: the folder " + folder + " cannot be written (" + reason +
         "). The upgrader keeps its log and settings there. Nothing was sent to the projector.";
}

// The old log of an earlier run could not be removed.
inline std::string StaleLogMessage(const std::string& folder, const std::string& reason) {
  return "The scaler software was not sent: the old log.txt in " + folder +
         " cannot be deleted (" + reason + "). Its result must not be taken for this run's.";
}

// The scaler image could not be copied for the burn.
inline std::string ScalerCopyMessage(const std::string& folder) {
  return "The upgrade cannot start: the scaler image could not be copied into " + folder +
         ". Nothing was sent to the projector.";
}

// What the ISP tool's last run tells of its failure, shown beside
// "Communication with projector failed.": the tool's exit status and what
// it means (the tool's own table of statuses), or that it gave none.
// `logClosed`: its log.txt ended with the closing command.
inline std::string ToolFailureDetail(std::optional<int> status, bool logClosed) {
  if (!status) return "vt5280isp ended without an exit status (it was killed or ended from outside).";
  const std::string head = "vt5280isp ended with status " + std::to_string(*status);
  switch (*status) {
    case 0:
      return logClosed ? std::string()
                       : head + ", but its log.txt does not end with the closing command.";
    case 1:
      return head + ": a fatal error (its log could not be written, the port or a file could not "
                    "be opened, the boot loader did not answer, or the device hung up).";
    case 2: return head + ": its command line was rejected.";
    case 3: return head + ": loading the flash driver failed.";
    case 4: return head + ": programming the flash failed.";
    case 5: return head + ": data verification failed (the flash differs from the image).";
    case 6: return head + ": checksum verification failed (the flash differs from the image).";
    case 7:
      return head + ": the burn had trouble on the line, and its check of what it burned found "
                    "the flash differing from the image (or could not be made).";
    case 130: return head + ": it was stopped (Ctrl-C or SIGTERM).";
    case -1:
    case 255: return head + ": it printed its usage text (the command line was not understood).";
    default: return head + ".";
  }
}

// Beside "Selected text file is not valid.", "File not found" and the
// image size messages: what in the list or its files made it fail.
inline std::string MissingTagDetail(const std::string& tag) {
  return "The list has no " + tag + " line (tags are matched exactly, case included).";
}
inline std::string ChecksumMismatchDetail(const std::string& image, const std::string& sum,
                                          const std::string& tag, const std::string& listed) {
  return image + " sums to " + sum + "; the list's " + tag + " says \"" + listed + "\".";
}
inline std::string ListLineTooLongDetail(size_t line, size_t maxChars) {
  return "Line " + std::to_string(line) + " of the list is longer than " +
         std::to_string(maxChars) + " characters.";
}
inline std::string ListNulDetail(size_t line) {
  return "Line " + std::to_string(line) + " of the list holds a NUL byte: it is not a text file.";
}
inline std::string ListTooLargeDetail(const std::string& list, uint64_t bytes, uint64_t maxBytes) {
  return list + " holds " + std::to_string(bytes) + " bytes; a list holds at most " +
         std::to_string(maxBytes) + ".";
}
inline std::string PatternNameDetail(const std::string& name) {
  return "The image name \"" + name + "\" holds * or ?, which the file search takes as a pattern.";
}
inline std::string ImageSizeDetail(const std::string& image, uint64_t bytes, uint64_t minBytes,
                                   uint64_t maxBytes) {
  const std::string wanted = minBytes == maxBytes
                                 ? "exactly " + std::to_string(minBytes)
                                 : std::to_string(minBytes) + " to " + std::to_string(maxBytes);
  return image + " holds " + std::to_string(bytes) + " bytes; it must hold " + wanted + ".";
}
// `name` was looked for in `folder` (which may not exist).
inline std::string LookedForDetail(const std::string& name, const std::string& folder,
                                   bool folderExists) {
  return "Looked for \"" + name + "\" in " + folder +
         (folderExists ? "." : ", and that folder does not exist.");
}
// An image read again just before sending is not what the list check read.
inline std::string ImageChangedDetail(const std::string& image) {
  return image + ": the file changed since the list was checked (or can no longer be read).";
}

// Beside "Text file doesn't match the connected projector.": what the
// projector answered, and the model the list's uP image is for.
inline std::string ModelMismatchDetail(const std::string& answer, const std::string& listModel,
                                       const std::string& upImage) {
  return "The projector reports \"" + answer + "\"; the list is for model " + listModel +
         " (its uP image " + upImage + ").";
}

// The copy that the tool is to burn no longer holds the validated scaler
// image: it is not burned.
inline std::string ScalerCopyChangedMessage(const std::string& folder) {
  return "The scaler software was not burned: its copy in " + folder +
         " changed after it was checked, so it is no longer the validated image. Please start "
         "the upgrade again.";
}

// A size as the messages give it: megabytes with one decimal ("12.6 MB").
inline std::string MegabytesText(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

// The checks before anything is sent: each says which one failed.
inline constexpr const char* kNothingSent = " Nothing was sent to the projector.";

inline std::string PortOutOfRangeMessage(int port) {
  return "The upgrade cannot start: COM" + std::to_string(port) +
         " is not a port the scaler tool can use (COM1 to COM255)." + kNothingSent;
}

inline std::string DriverUnreadableMessage(const std::string& path, const std::string& reason) {
  return "The upgrade cannot start: the flash driver " + path + " cannot be read (" + reason +
         ")." + kNothingSent;
}

inline std::string ToolNotRunnableMessage(const std::string& path, const std::string& reason) {
  return "The upgrade cannot start: the scaler tool " + path + " cannot be run (" + reason +
         ")." + kNothingSent;
}

// `needed` bytes for `what` in `folder`, and only `free` left there.
inline std::string NoRoomText(const std::string& folder, const std::string& what,
                              uint64_t needed, uint64_t free) {
  return "The upgrade cannot start: the folder " + folder + " has " + MegabytesText(free) +
         " free, and " + what + " need about " + MegabytesText(needed) + ".";
}
inline std::string NoRoomMessage(const std::string& folder, const std::string& what,
                                 uint64_t needed, uint64_t free) {
  return NoRoomText(folder, what, needed, free) + kNothingSent;
}

inline std::string FreeSpaceUnknownText(const std::string& folder) {
  return "The upgrade cannot start: the free space in the folder " + folder +
         " cannot be found out.";
}
inline std::string FreeSpaceUnknownMessage(const std::string& folder) {
  return FreeSpaceUnknownText(folder) + kNothingSent;
}

// A serial port whose device went away while open (a USB adapter pulled
// out, a line dropped): `port` names it with its device, "COM3 (/dev/ttyUSB0)".
inline std::string PortWithDevice(const std::string& port, const std::string& device) {
  return device.empty() ? port : port + " (" + device + ")";
}
// The status text once the port has hung up.
inline std::string PortHungUpStatus(const std::string& portWithDevice) {
  return portWithDevice + " hung up: the adapter was pulled out or lost power.";
}
// The message that ends an upgrade whose port hung up.
inline std::string AdapterPulledMessage(const std::string& portWithDevice) {
  return "The serial adapter " + portWithDevice +
         " was pulled out or lost power during the upgrade. The upgrade is not complete.";
}
// The history line of an upgrade could not be written to `file`.
inline std::string HistoryNotKeptMessage(const std::string& file, const std::string& reason) {
  return "The history of this upgrade could not be kept in " + file + ": " + reason + ".";
}
// A status text with one more sentence after it.
inline std::string JoinStatus(const std::string& status, const std::string& more) {
  return status.empty() ? more : status + "  " + more;
}

// What the line went through (`counts`: "12 framing errors and 40 repeated
// frames"); `errorsUnknown`: the port keeps no count of its line errors.
inline std::string LineTroubleMessage(const std::string& counts, bool errorsUnknown) {
  return "the line had " + counts + ": check the cable" +
         (errorsUnknown ? std::string(" (framing, overrun and parity errors were not counted)")
                        : std::string());
}

}  // namespace upg
