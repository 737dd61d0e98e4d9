// A simulation host for the upgrader's logic: a virtual millisecond clock,
// an event loop that jumps time to the next due event, scripted message
// boxes and file dialog, and an in-memory serial control wired to the
// emulated projector at 38400 baud line time. Everything a test needs for
// exact timing checks is recorded with its virtual time.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/projector/projector.h"
#include "upgrader/common/events.h"
#include "upgrader/common/host.h"
#ifdef UPG_SIM_HAVE_POSIX_FS
#include "upgrader/posix/posix_file_system.h"
#endif

namespace upg {
class App;
}

namespace upg::simhost {

// Virtual time in microseconds; the tick counter is its milliseconds.
class VirtualClock {
 public:
  int64_t nowUs() const { return nowUs_; }
  double nowMs() const { return nowUs_ / 1000.0; }
  void advanceTo(int64_t us) {
    if (us > nowUs_) nowUs_ = us;
  }
  void setStartMs(int64_t ms) { nowUs_ = ms * 1000; }

 private:
  int64_t nowUs_ = 0;
};

class SimEventLoop;

// ---------------------------------------------------------------------------
// Serial control joined to the emulated projector.

struct WrittenByte {
  uint8_t byte;
  int64_t writeUs;   // virtual time of the write call that queued it
  int64_t arriveUs;  // its last bit reaches the projector
  bool binary;       // written with outputBytes
};

struct DtrChange {
  int64_t atUs;
  bool value;
};

class SimSerial : public SerialControl {
 public:
  SimSerial(VirtualClock& clock, sim::Projector& projector);

  // Configuration.
  std::set<int> presentPorts{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::set<int> heldPorts;        // open fails with 8005
  std::set<int> lineStateFails;   // open fails with 8021
  bool dtrFails = false;          // DTR writes throw 8021
  // A noisy cable: sees each byte the projector sends before the port gets
  // it, may change it, and drops it by answering false.
  std::function<bool(uint8_t&)> lineNoise;
  int baud = 38400;
  size_t txBufferSize = 1024;
  // The device counts its line errors (a real serial port; a pty does not).
  bool countsLineErrors = false;
  // The adapter is pulled out once this many bytes have been written: the
  // write that reaches it fails, as a real one does.
  std::optional<size_t> pullAfterBytes;
  // What transmitBacklog() says of the device's queue (the bytes written
  // that have not yet reached the projector; the line drains them at
  // `baud`, 3840 B/s at 38400): nothing at all, the truth, always 0 (a pty,
  // an adapter that hides what it holds), or every byte ever written (a
  // queue that never drains). A large txBufferSize stands for a device
  // that takes far more than the control's own buffer.
  enum class QueueReport { None, Honest, SaysEmpty, NeverDrains };
  QueueReport queueReport = QueueReport::None;
  // The control models its line: the time until the line is free is told
  // as the model's.
  bool reportsModel = false;
  // What the port number leads to now; empty: "sim:COM<n>". A test changes
  // it to re-point a port link.
  std::string device;

  // SerialControl.
  void setCommPort(int16_t n) override;
  int16_t commPort() const override { return port_; }
  std::string devicePath() const override {
    return device.empty() ? "sim:COM" + std::to_string(port_) : device;
  }
  std::string openedDevice() const override { return openedDevice_; }
  // Empty while no test set `device`: nothing to compare then.
  std::string currentDevice() const override { return device; }
  bool portOpen() const override { return open_; }
  void setPortOpen(bool open) override;
  void output(const std::string& text) override;
  void outputBytes(const std::vector<uint8_t>& bytes) override;
  std::string input() override;
  void discardInput() override;
  void setInputMode(int mode) override { mode_ = mode; }
  int inputMode() const override { return mode_; }
  bool dtrEnable() const override { return dtr_; }
  void setDtrEnable(bool on) override;
  int commEvent() const override { return event_; }
  std::optional<LineErrors> lineErrors() const override { return tally_.count(); }
  void resetLineErrors() override;
  TransmitBacklog transmitBacklog() override;
  // Line errors the device reports on the open port (while it counts them).
  void addLineErrors(const LineErrors& e) { tally_.add(e); }
  // The adapter goes: the port closes and the hang-up is told.
  void pullAdapter();
  // "COM<n> (simulated): " and why the last opening failed.
  std::string openFailure() const override { return openFailure_; }

  // Records.
  const std::vector<WrittenByte>& written() const { return written_; }
  std::string writtenText() const;
  const std::vector<DtrChange>& dtrChanges() const { return dtr_changes_; }
  int openCount() const { return opens_; }
  int closeCount() const { return closes_; }
  // Projector output that arrived while the port was closed.
  const std::string& lostInput() const { return lost_; }

  // Event plumbing for the loop.
  std::optional<int64_t> nextArrivalUs() const;       // next byte to reach the projector
  void feedProjector(int64_t uptoUs);                 // bytes that arrived by then
  bool collectOutput(int64_t uptoUs);                 // projector output -> receive buffer
  void deliver(int code);                             // raises OnComm with `code`
  void injectEvent(int code) { injected_.push_back(code); }
  std::deque<int> injected_;

 private:
  std::string openedDevice_;
  void queue(const uint8_t* data, size_t n, bool binary);
  void write(const uint8_t* data, size_t n, bool binary);
  void requireOpen() const;

  VirtualClock& clock_;
  sim::Projector& projector_;
  int16_t port_ = 3;
  bool open_ = false;
  int mode_ = 0;
  bool dtr_ = false;
  int event_ = 0;
  std::string rx_;
  std::string lost_;
  std::string openFailure_;
  double lineFreeUs_ = 0;        // when the transmitter is free again
  std::deque<WrittenByte> inFlight_;
  std::vector<WrittenByte> written_;
  std::vector<DtrChange> dtr_changes_;
  int opens_ = 0, closes_ = 0;
  LineErrorTally tally_;
};

// ---------------------------------------------------------------------------
// Event loop on the virtual clock.

class SimEventLoop : public EventLoop {
 public:
  SimEventLoop(VirtualClock& clock, SimSerial& serial, sim::Projector& projector);

  uint32_t tickCount() override { return static_cast<uint32_t>(clock_.nowUs() / 1000); }
  void processEvents(int32_t maxWaitMs) override;
  void startTimer(int32_t intervalMs, std::function<void()> tick) override;

  int processCalls() const { return calls_; }
  size_t timerCount() const { return timers_.size(); }
  // Runs the loop until `ms` of virtual time have passed.
  void runFor(int64_t ms);

 private:
  struct Timer {
    int64_t intervalUs;
    int64_t nextUs;
    std::function<void()> tick;
  };
  std::optional<int64_t> nextVisibleUs() const;
  bool deliverDue();

  VirtualClock& clock_;
  SimSerial& serial_;
  sim::Projector& projector_;
  std::vector<Timer> timers_;
  int calls_ = 0;
  int depth_ = 0;
};

// ---------------------------------------------------------------------------
// Message boxes: recorded, answered from a queue.

struct ShownBox {
  std::string text, title;
  MsgIcon icon;
  MsgButtons buttons;
  MsgResult answer;
  int64_t atUs;
  std::string detail;  // shown beside the text; empty for none
};

class ScriptedMessages : public MessageBoxHost {
 public:
  explicit ScriptedMessages(VirtualClock& clock) : clock_(clock) {}
  MsgResult show(const std::string& text, const std::string& title, MsgIcon icon,
                 MsgButtons buttons, const std::string& detail = {}) override;

  // Answers for Yes/No boxes, in order; when empty a Yes/No box answers No.
  // OK boxes always answer Ok.
  std::deque<MsgResult> answers;
  // Called while a box is open (after it is recorded), e.g. to let time pass.
  std::function<void(const ShownBox&)> whileOpen;
  std::vector<ShownBox> shown;
  std::vector<std::string> texts() const;

 private:
  VirtualClock& clock_;
};

// ---------------------------------------------------------------------------
// Open-file dialog: scripted answers (nullopt = cancel), requests recorded.

class FakeFileDialog : public FileDialogHost {
 public:
  std::optional<std::string> showOpen(const FileDialogRequest& request) override;
  std::deque<std::optional<std::string>> answers;  // empty queue: cancel
  std::vector<FileDialogRequest> requests;
};

// ---------------------------------------------------------------------------
// Directory search over an in-memory list of entries, keyed by folder.
// Files themselves (reading, working files, settings) are the real ones
// of `files`.

class MemFileSystem : public FileSystem {
 public:
  FileSystem* files = nullptr;  // set by the simulation host
  FileRead readFile(const std::string& path, uint64_t maxBytes) override {
    return files->readFile(path, maxBytes);
  }
  FileRead readWorkingFile(const std::string& folder, const std::string& name, uint64_t maxBytes,
                           bool tail) override {
    return files->readWorkingFile(folder, name, maxBytes, tail);
  }
  std::string writeWorkingFile(const std::string& folder, const std::string& name,
                               const std::string& bytes) override {
    return files->writeWorkingFile(folder, name, bytes);
  }
  std::unique_ptr<OutputFile> createWorkingFile(const std::string& folder, const std::string& name,
                                                std::string& problem) override {
    return files->createWorkingFile(folder, name, problem);
  }
  std::string appendWorkingFile(const std::string& folder, const std::string& name,
                                const std::string& line) override {
    // A directory search of its own (no files set) takes no history.
    return files ? files->appendWorkingFile(folder, name, line) : "no files here";
  }
  std::string removeWorkingFile(const std::string& folder, const std::string& name) override {
    return files->removeWorkingFile(folder, name);
  }
  std::optional<std::string> makeRunFolder(const std::string& folder, const std::string& prefix,
                                           std::string& problem) override {
    return files->makeRunFolder(folder, prefix, problem);
  }
  std::vector<std::string> runFolders(const std::string& folder, const std::string& prefix) override {
    return files->runFolders(folder, prefix);
  }
  std::string removeRunFolder(const std::string& folder, const std::string& name) override {
    return files->removeRunFolder(folder, name);
  }
  std::string profileString(const std::string& section, const std::string& key,
                            const std::string& def, const std::string& file) override {
    return files->profileString(section, key, def, file);
  }
  bool writeProfileString(const std::string& section, const std::string& key,
                          const std::string& value, const std::string& file) override {
    return files->writeProfileString(section, key, value, file);
  }
  std::optional<FileIdentity> identity(const std::string& path) override {
    return files ? files->identity(path) : std::nullopt;
  }

  std::vector<DirEntry> find(const std::string& pattern) override;
  // Drops the entry at `path`, unless removeProblems names a reason for it.
  std::string removeFile(const std::string& path) override;
  std::string writeProblem(const std::string& folder) override;
  // freeSpace names a folder's free bytes (unnamed folders have plenty;
  // nullopt: cannot be told); readProblems and runProblems a file's reason.
  std::optional<uint64_t> freeBytes(const std::string& folder) override;
  std::string readProblem(const std::string& path) override;
  std::string runProblem(const std::string& path) override;
  // Adds an entry at `path` (folder + "/" + name).
  void add(const std::string& path, bool isDirectory = false, std::string shortName = {});
  std::map<std::string, std::string> removeProblems;  // path -> reason
  std::map<std::string, std::string> writeProblems;   // folder -> reason
  std::map<std::string, std::optional<uint64_t>> freeSpace;  // folder -> free bytes
  std::map<std::string, std::string> readProblems;    // path -> reason
  std::map<std::string, std::string> runProblems;     // path -> reason
  struct Item {
    std::string folder;
    DirEntry entry;
  };
  std::vector<Item> items;
  std::vector<std::string> patterns;  // every pattern asked for
};

// The default process host: no tool can be started.
class NoProcess : public ProcessHost {
 public:
  StartResult start(const std::string& program, const std::vector<std::string>& args,
                    const std::string& workDir) override;
  bool hasEnded() override { return true; }
  std::optional<int> exitStatus() override { return std::nullopt; }
  void stop() override {}
  int starts = 0;
};

class SimShell : public ShellHost {
 public:
  explicit SimShell(VirtualClock& clock, std::string folder);
  std::string programFolder() override { return folder_; }
  // The folder in use: the program folder unless a test sets another.
  std::string dataFolder() override { return dataFolder_.empty() ? folder_ : dataFolder_; }
  void setDataFolder(std::string f) { dataFolder_ = std::move(f); }
  void registerComponent(const std::string& programFolderShort) override {
    registered.push_back(programFolderShort);
  }
  void beep() override { beeps.push_back(clock_.nowUs()); }
  // The virtual clock from utcStartMs on (2026-12-21 12:00:00 UTC unless a
  // test sets another).
  int64_t utcMilliseconds() override { return utcStartMs + clock_.nowUs() / 1000; }
  std::string frontEndName() override { return frontEnd; }
  int64_t utcStartMs = 1'797'854'400'000;
  std::string frontEnd = "simulation";
  void endProgram() override { endedAt.push_back(clock_.nowUs()); }

  void setProgramFolder(std::string f) { folder_ = std::move(f); }
  std::vector<std::string> registered;
  std::vector<int64_t> beeps;
  std::vector<int64_t> endedAt;  // endProgram records and returns

 private:
  VirtualClock& clock_;
  std::string folder_;
  std::string dataFolder_;
};

// Forwarders so a test can swap the process host or file system after the
// Host (which holds references) has been built.
class ProcessProxy : public ProcessHost {
 public:
  ProcessHost* target = nullptr;
  StartResult start(const std::string& p, const std::vector<std::string>& a,
                    const std::string& w) override {
    return target->start(p, a, w);
  }
  bool hasEnded() override { return target->hasEnded(); }
  std::optional<int> exitStatus() override { return target->exitStatus(); }
  void stop() override { target->stop(); }
  std::string takeOutput() override { return target->takeOutput(); }
};
class FileSystemProxy : public FileSystem {
 public:
  FileSystem* target = nullptr;
  std::vector<DirEntry> find(const std::string& pattern) override { return target->find(pattern); }
  std::string removeFile(const std::string& path) override { return target->removeFile(path); }
  std::string writeProblem(const std::string& folder) override {
    return target->writeProblem(folder);
  }
  FileRead readFile(const std::string& path, uint64_t maxBytes) override {
    return target->readFile(path, maxBytes);
  }
  FileRead readWorkingFile(const std::string& folder, const std::string& name, uint64_t maxBytes,
                           bool tail) override {
    return target->readWorkingFile(folder, name, maxBytes, tail);
  }
  std::string writeWorkingFile(const std::string& folder, const std::string& name,
                               const std::string& bytes) override {
    return target->writeWorkingFile(folder, name, bytes);
  }
  std::unique_ptr<OutputFile> createWorkingFile(const std::string& folder, const std::string& name,
                                                std::string& problem) override {
    return target->createWorkingFile(folder, name, problem);
  }
  std::string appendWorkingFile(const std::string& folder, const std::string& name,
                                const std::string& line) override {
    return target->appendWorkingFile(folder, name, line);
  }
  std::string removeWorkingFile(const std::string& folder, const std::string& name) override {
    return target->removeWorkingFile(folder, name);
  }
  std::optional<std::string> makeRunFolder(const std::string& folder, const std::string& prefix,
                                           std::string& problem) override {
    return target->makeRunFolder(folder, prefix, problem);
  }
  std::vector<std::string> runFolders(const std::string& folder, const std::string& prefix) override {
    return target->runFolders(folder, prefix);
  }
  std::string removeRunFolder(const std::string& folder, const std::string& name) override {
    return target->removeRunFolder(folder, name);
  }
  std::string profileString(const std::string& section, const std::string& key,
                            const std::string& def, const std::string& file) override {
    return target->profileString(section, key, def, file);
  }
  bool writeProfileString(const std::string& section, const std::string& key,
                          const std::string& value, const std::string& file) override {
    return target->writeProfileString(section, key, value, file);
  }
  std::optional<uint64_t> freeBytes(const std::string& folder) override {
    return target->freeBytes(folder);
  }
  std::string readProblem(const std::string& path) override { return target->readProblem(path); }
  std::string runProblem(const std::string& path) override { return target->runProblem(path); }
  std::optional<FileIdentity> identity(const std::string& path) override {
    return target->identity(path);
  }
  std::string pathFromListText(const std::string& text) override {
    return target->pathFromListText(text);
  }
};

// ---------------------------------------------------------------------------
// The upgrade's events, as a front end would render them: each one kept in
// order, with the virtual time it came at.

struct SimEvent {
  enum class Type { Stage, Transfer, Burn, Message, Model, HistoryNotKept, Outcome } type = Type::Stage;
  double atMs = 0;
  UpgradeStage stage = UpgradeStage::Checking;
  std::string text;  // a stage's or a message's text, the model, the outcome's error
  std::string detail;
  MessageKind kind = MessageKind::Error;
  uint64_t sent = 0, total = 0;
  BurnReport burn;
  UpgradeOutcome outcome;
};

class SimEvents : public UpgradeEvents {
 public:
  explicit SimEvents(const VirtualClock& clock) : clock_(clock) {}
  void stageEntered(UpgradeStage stage, const std::string& text) override;
  void transferProgress(uint64_t sentBytes, uint64_t totalBytes) override;
  void burnProgress(const BurnReport& report) override;
  void messageShown(MessageKind kind, const std::string& text, const std::string& detail) override;
  void modelReported(const std::string& model) override;
  void historyNotKept(const std::string& message) override;
  void outcomeRecorded(const UpgradeOutcome& outcome) override;

  std::vector<SimEvent> seen;
  // The events of one type, in order.
  std::vector<SimEvent> of(SimEvent::Type type) const;
  std::vector<UpgradeStage> stages() const;

 private:
  SimEvent& add(SimEvent::Type type);
  const VirtualClock& clock_;
};

// ---------------------------------------------------------------------------
// Everything together.

class SimHost {
 public:
  // Makes a fresh program folder under /tmp (removed on destruction).
  explicit SimHost(sim::ProjectorOptions projectorOptions = {});
  ~SimHost();
  SimHost(const SimHost&) = delete;
  SimHost& operator=(const SimHost&) = delete;

  VirtualClock clock;
  sim::Projector projector;
  SimSerial serial;
  SimEventLoop loop;
  ScriptedMessages messages;
  FakeFileDialog fileDialog;
  MemFileSystem memFs;
#ifdef UPG_SIM_HAVE_POSIX_FS
  PosixFileSystem posixFs;  // the default: the real directory search
#endif
  NoProcess noProcess;
  SimShell shell;
  ProcessProxy processProxy;
  FileSystemProxy fsProxy;
  Host host;
  SimEvents events{clock};  // what the attached App raised

  void setProcessHost(ProcessHost& p) { processProxy.target = &p; }
  void setFileSystem(FileSystem& f) { fsProxy.target = &f; }
  // Routes the serial control's receive events to the App's handler and
  // the App's events to `events`.
  void attach(App& app);

  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
};

}  // namespace upg::simhost
