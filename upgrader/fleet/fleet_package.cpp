#include "upgrader/fleet/fleet_package.h"

#include <chrono>
#include <optional>
#include <vector>

#include "upgrader/common/messages.h"
#include "upgrader/common/wall_clock.h"
#include "upgrader/posix/posix_file_system.h"
#include "upgrader/shell/app.h"

namespace upg::fleet {
namespace {

// A serial control that has no port: the list check never opens one.
class NoSerial : public SerialControl {
 public:
  void setCommPort(int16_t n) override { port_ = n; }
  int16_t commPort() const override { return port_; }
  bool portOpen() const override { return false; }
  void setPortOpen(bool open) override {
    if (open) throw TrapError(kCommNoSuchPort, "no port while the list is checked");
  }
  void output(const std::string&) override { throw TrapError(kCommPortClosed); }
  void outputBytes(const std::vector<uint8_t>&) override { throw TrapError(kCommPortClosed); }
  std::string input() override { throw TrapError(kCommPortClosed); }
  void discardInput() override { throw TrapError(kCommPortClosed); }
  void setInputMode(int mode) override { mode_ = mode; }
  int inputMode() const override { return mode_; }
  bool dtrEnable() const override { return false; }
  void setDtrEnable(bool) override {}
  int commEvent() const override { return 0; }

 private:
  int16_t port_ = 3;
  int mode_ = 0;
};

class PlainLoop : public EventLoop {
 public:
  uint32_t tickCount() override {
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }
  void processEvents(int32_t) override {}
  void startTimer(int32_t, std::function<void()>) override {}
};

// Message boxes as text: the first one is the reason the list is refused.
class TextMessages : public MessageBoxHost {
 public:
  MsgResult show(const std::string& text, const std::string&, MsgIcon, MsgButtons buttons,
                 const std::string& = {}) override {
    if (first.empty()) first = text;
    return buttons == MsgButtons::YesNo ? MsgResult::No : MsgResult::Ok;
  }
  std::string first;
};

class NoDialog : public FileDialogHost {
 public:
  std::optional<std::string> showOpen(const FileDialogRequest&) override { return std::nullopt; }
};

class NoProcess : public ProcessHost {
 public:
  StartResult start(const std::string&, const std::vector<std::string>&, const std::string&) override {
    return StartResult::Other;
  }
  bool hasEnded() override { return true; }
  std::optional<int> exitStatus() override { return std::nullopt; }
  void stop() override {}
};

class FolderShell : public ShellHost {
 public:
  explicit FolderShell(std::string folder) : folder_(std::move(folder)) {}
  std::string programFolder() override { return folder_; }
  void registerComponent(const std::string&) override {}
  void beep() override {}
  // It checks a list and never upgrades.
  int64_t utcMilliseconds() override { return UtcMillisecondsNow(); }
  std::string frontEndName() override { return "fleet"; }
  void endProgram() override {}

 private:
  std::string folder_;
};

}  // namespace

PackageCheck CheckPackage(const std::string& listPath, const std::string& programFolder) {
  NoSerial comm;
  PlainLoop loop;
  TextMessages messages;
  NoDialog dialog;
  PosixFileSystem fs;
  NoProcess process;
  FolderShell shell(programFolder);
  Host host{comm, loop, messages, dialog, fs, process, shell};
  App app(host);
  app.ReadListFile(listPath);

  PackageCheck check;
  check.valid = app.form2.ListFileOK && !app.validatedUp.path.empty() &&
                !app.validatedScaler.path.empty();
  if (!check.valid) {
    check.message = !messages.first.empty()
                        ? messages.first
                        : "The upgrade list " + listPath + " or one of its images cannot be read.";
    return check;
  }
  check.upImage = app.validatedUp.path;
  check.scalerImage = app.validatedScaler.path;
  check.scalerBytes = app.validatedScaler.size;
  return check;
}

std::string FleetRoomProblem(FileSystem& fs, const std::string& inUse, size_t ports,
                             uint64_t scalerBytes, VerifyMode verify) {
  const std::optional<uint64_t> free = fs.freeBytes(inUse);
  if (!free) return FreeSpaceUnknownText(inUse);
  const uint64_t needed = ports * BurnFolderBytes(scalerBytes, verify == VerifyMode::Checksum,
                                                 verify == VerifyMode::Data);
  if (*free >= needed) return {};
  return NoRoomText(inUse,
                    "the scaler image's copies and the tool's logs of " + std::to_string(ports) +
                        " ports",
                    needed, *free);
}

}  // namespace upg::fleet
