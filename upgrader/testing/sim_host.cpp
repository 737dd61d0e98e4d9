/*
 * Simulates the host side of the upgrader on a virtual clock: serial port, event loop, message
 * boxes, file dialog, file system and shell. Written bytes wait in inFlight_ until their arrival
 * time, feedProjector hands them to the emulated projector, and collectOutput brings its replies
 * to rx_, where input() takes them. At any moment feeding comes before collecting, since a reply
 * depends on the bytes received. The clock moves when the loop processes events or a write blocks
 * on a full transmit buffer; deliverDue then runs timers and onComm. SimHost builds the parts
 * around one clock, and attach connects them to an App.
 */
#include "upgrader/testing/sim_host.h"

#include <fnmatch.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "upgrader/shell/app.h"

namespace upg::simhost {

// ---------------------------------------------------------------------------
// SimSerial

SimSerial::SimSerial(VirtualClock& clock, sim::Projector& projector)
    : clock_(clock), projector_(projector) {}

void SimSerial::requireOpen() const {
  if (!open_) throw TrapError(kCommPortClosed, "port not open");
}

// The number is taken unchecked; whether such a port exists comes out in setPortOpen. Callers must
// close the port first.
void SimSerial::setCommPort(int16_t n) {
  if (open_) throw TrapError(kCommPortInUse, "port already open");
  port_ = n;
}

void SimSerial::setPortOpen(bool open) {
  // Settles everything up to now under the old state before it changes. Otherwise bytes the
  // projector sent while the port was closed would turn up in rx_ after opening instead of in
  // lost_.
  feedProjector(clock_.nowUs());
  collectOutput(clock_.nowUs());
  if (!open) {
    // Closing a closed port counts nothing. Bytes still in inFlight_ are kept on closing and reach
    // the projector later.
    if (open_) {
      open_ = false;
      ++closes_;
      rx_.clear();
    }
    return;
  }
  // Like the Qt and Win32 controls: opening an open port leaves it open with
  // what has arrived. 8005 stays for a port another program holds.
  if (open_) return;
  openFailure_.clear();
  // Records the reason and returns the error for the caller to throw. For port 20 openFailure_
  // becomes "COM20 (simulated): no such port".
  const auto fail = [this](int number, const std::string& why) {
    openFailure_ = "COM" + std::to_string(port_) + " (simulated): " + why;
    return TrapError(number, why);
  };
  if (!presentPorts.count(port_)) throw fail(kCommNoSuchPort, "no such port");
  if (heldPorts.count(port_)) throw fail(kCommPortInUse, "held by another program");
  if (lineStateFails.count(port_)) throw fail(kCommLineState, "line state unreadable");
  openFailure_.clear();
  open_ = true;
  openedDevice_ = device;
  ++opens_;
  rx_.clear();
  tally_.opened(countsLineErrors);
}

void SimSerial::resetLineErrors() {
  tally_.reset();
  // An open port is announced to the tally again, because setPortOpen would not do so before the
  // port has been closed.
  if (open_) tally_.opened(countsLineErrors);
}

// The port also leaves presentPorts, so opening it again fails with "no such port" until a test
// puts it back. The handler is called last and finds the port already closed.
void SimSerial::pullAdapter() {
  if (!open_) return;
  open_ = false;
  ++closes_;
  rx_.clear();
  presentPorts.erase(port_);
  if (onHangUp) onHangUp(devicePath());
}

void SimSerial::queue(const uint8_t* data, size_t n, bool binary) {
  const int64_t callUs = clock_.nowUs();
  // Ten bits on the line for each byte, in microseconds: at 9600 baud about 1041.67.
  const double byteUs = 10e6 / baud;
  for (size_t i = 0; i < n; ++i) {
    feedProjector(clock_.nowUs());
    // A full transmit buffer blocks the write until the oldest byte has left.
    while (inFlight_.size() >= txBufferSize) {
      clock_.advanceTo(inFlight_.front().arriveUs);
      feedProjector(clock_.nowUs());
    }
    // A busy line makes the byte wait for its predecessor; an idle one starts it now.
    double start = std::max(lineFreeUs_, static_cast<double>(clock_.nowUs()));
    lineFreeUs_ = start + byteUs;
    // lineFreeUs_ keeps its fraction, so rounding does not add up: at 9600 baud from 0, bytes
    // arrive at 1042, 2084 and 3125. The small subtraction keeps a floating-point remainder from
    // pushing 3125 to 3126. All bytes of one call carry the same callUs, even if the call blocked
    // in between.
    WrittenByte w{data[i], callUs, static_cast<int64_t>(std::ceil(lineFreeUs_ - 1e-6)), binary};
    inFlight_.push_back(w);
    written_.push_back(w);
  }
}

TransmitBacklog SimSerial::transmitBacklog() {
  TransmitBacklog b;
  if (!open_) return b;
  const int64_t now = clock_.nowUs();
  feedProjector(now);
  // The time left is rounded up, so a single microsecond still counts as 1 ms and the line never
  // looks idle too early.
  if (reportsModel && lineFreeUs_ > static_cast<double>(now))
    b.modelMs = static_cast<int32_t>(std::ceil((lineFreeUs_ - static_cast<double>(now)) / 1000.0));
  // Lets a test choose how truthful the reported queue is. NeverDrains reports all bytes written
  // so far, a number that does not fall as they leave.
  switch (queueReport) {
    case QueueReport::None: break;
    case QueueReport::Honest: b.queuedBytes = static_cast<uint32_t>(inFlight_.size()); break;
    case QueueReport::SaysEmpty: b.queuedBytes = 0; break;
    case QueueReport::NeverDrains: b.queuedBytes = static_cast<uint32_t>(written_.size()); break;
  }
  return b;
}

void SimSerial::output(const std::string& text) {
  write(reinterpret_cast<const uint8_t*>(text.data()), text.size(), false);
}

void SimSerial::outputBytes(const std::vector<uint8_t>& bytes) {
  write(bytes.data(), bytes.size(), true);
}

void SimSerial::write(const uint8_t* data, size_t n, bool binary) {
  requireOpen();
  // The limit counts bytes over all writes. With a limit of 100 and 90 written, a write of 20
  // sends 10, then the adapter goes and the write throws. Reaching the limit exactly is enough.
  if (pullAfterBytes && written_.size() + n >= *pullAfterBytes) {
    queue(data, *pullAfterBytes > written_.size() ? *pullAfterBytes - written_.size() : 0, binary);
    pullAdapter();
    throw TrapError(kCommPortClosed, "write failed: the device has gone");
  }
  queue(data, n, binary);
}

std::string SimSerial::input() {
  requireOpen();
  feedProjector(clock_.nowUs());
  collectOutput(clock_.nowUs());
  std::string r;
  // The swap hands over what has arrived and empties the buffer in one step, so no byte is read
  // twice.
  r.swap(rx_);
  return r;
}

void SimSerial::discardInput() {
  requireOpen();
  feedProjector(clock_.nowUs());
  collectOutput(clock_.nowUs());
  rx_.clear();
}

// Works on a closed port too; only dtrFails makes it throw, and then no change is recorded.
void SimSerial::setDtrEnable(bool on) {
  if (dtrFails) throw TrapError(kCommLineState, "DTR cannot be set");
  dtr_ = on;
  dtr_changes_.push_back({clock_.nowUs(), on});
}

std::string SimSerial::writtenText() const {
  std::string s;
  s.reserve(written_.size());
  for (const auto& w : written_) s.push_back(static_cast<char>(w.byte));
  return s;
}

std::optional<int64_t> SimSerial::nextArrivalUs() const {
  if (inFlight_.empty()) return std::nullopt;
  return inFlight_.front().arriveUs;
}

void SimSerial::feedProjector(int64_t uptoUs) {
  while (!inFlight_.empty() && inFlight_.front().arriveUs <= uptoUs) {
    WrittenByte w = inFlight_.front();
    inFlight_.pop_front();
    // The projector is given the arrival time of the byte, not the current time, so its timing
    // does not depend on how far the clock jumped.
    projector_.receive(w.byte, w.arriveUs);
  }
}

bool SimSerial::collectOutput(int64_t uptoUs) {
  bool got = false;
  for (auto b : projector_.takeOutput(uptoUs)) {
    // A byte for which lineNoise returns false disappears: it enters neither rx_ nor lost_.
    if (lineNoise && !lineNoise(b.byte)) continue;
    if (open_) {
      rx_.push_back(static_cast<char>(b.byte));
      got = true;
    } else {
      lost_.push_back(static_cast<char>(b.byte));
    }
  }
  return got;
}

void SimSerial::deliver(int code) {
  // Set before the call so that the handler can read which event it is called for.
  event_ = code;
  if (onComm) onComm();
}

// ---------------------------------------------------------------------------
// SimEventLoop

SimEventLoop::SimEventLoop(VirtualClock& clock, SimSerial& serial, sim::Projector& projector)
    : clock_(clock), serial_(serial), projector_(projector) {}

void SimEventLoop::startTimer(int32_t intervalMs, std::function<void()> tick) {
  // At least 1 ms. An interval of zero would keep the catch-up loop in deliverDue from ever
  // ending.
  int64_t iv = std::max<int64_t>(1, intervalMs) * 1000;
  timers_.push_back({iv, clock_.nowUs() + iv, std::move(tick)});
}

// The earliest moment at which the program has something to handle, or nothing if none is in
// sight. Projector output counts only while the port is open, because otherwise nobody would
// receive it.
std::optional<int64_t> SimEventLoop::nextVisibleUs() const {
  std::optional<int64_t> t;
  auto take = [&t](std::optional<int64_t> c) {
    if (c && (!t || *c < *t)) t = c;
  };
  if (!serial_.injected_.empty()) take(clock_.nowUs());
  for (const auto& tm : timers_) take(tm.nextUs);
  if (serial_.portOpen()) take(projector_.nextOutputTime());
  return t;
}

// Waits up to maxWaitMs of simulated time for the first visible event and delivers what is due
// then; a negative wait counts as zero.
void SimEventLoop::processEvents(int32_t maxWaitMs) {
  ++calls_;
  const int64_t deadline = clock_.nowUs() + std::max<int32_t>(0, maxWaitMs) * int64_t{1000};
  int stalls = 0;
  for (;;) {
    // Worked out anew on each pass, since an internal step may have made the projector schedule a
    // reply.
    std::optional<int64_t> vis = nextVisibleUs();
    if (vis && *vis <= clock_.nowUs()) break;  // something is due already
    // Internal steps: bytes reaching the projector, its own deadlines, and
    // its output while the port is closed (lost). They wake nobody.
    std::optional<int64_t> internal = serial_.nextArrivalUs();
    std::optional<int64_t> pe = projector_.nextEventTime();
    if (pe && (!internal || *pe < *internal)) internal = pe;
    // Internal steps run only strictly before the next visible event; on a tie deliverDue feeds
    // the projector itself. After eight steps without progress the clock jumps ahead.
    if (internal && *internal <= deadline && (!vis || *internal < *vis) && stalls < 8) {
      int64_t before = clock_.nowUs();
      clock_.advanceTo(*internal);
      serial_.feedProjector(clock_.nowUs());
      projector_.advance(clock_.nowUs());
      if (!serial_.portOpen()) serial_.collectOutput(clock_.nowUs());
      if (clock_.nowUs() == before) ++stalls;  // guards against a step that moves nothing
      continue;
    }
    clock_.advanceTo(vis && *vis <= deadline ? *vis : deadline);
    break;
  }
  deliverDue();
}

// Replies are collected before any handler runs, but their receive event comes last, after timers
// and injected events.
bool SimEventLoop::deliverDue() {
  const int64_t now = clock_.nowUs();
  serial_.feedProjector(now);
  bool data = serial_.collectOutput(now);
  bool any = data;
  // Goes by index because a tick may add a timer, which can move the elements and would invalidate
  // iterators.
  for (size_t i = 0; i < timers_.size(); ++i) {
    if (timers_[i].nextUs > now) continue;
    // Missed intervals coalesce into one tick, as window timers do.
    while (timers_[i].nextUs <= now) timers_[i].nextUs += timers_[i].intervalUs;
    auto tick = timers_[i].tick;  // the handler may start another timer
    tick();
    any = true;
  }
  while (!serial_.injected_.empty()) {
    int code = serial_.injected_.front();
    // Removed before delivery, so that a handler processing events itself does not receive the
    // code twice.
    serial_.injected_.pop_front();
    serial_.deliver(code);
    any = true;
  }
  if (data) serial_.deliver(kCommEvReceive);
  return any;
}

void SimEventLoop::runFor(int64_t ms) {
  const int64_t end = clock_.nowUs() + ms * 1000;
  while (clock_.nowUs() < end) {
    // Rounded up to whole milliseconds: a remainder of 1 us would otherwise give a wait of 0 and
    // the clock would stand still. The run may thus pass its end by less than 1 ms.
    int64_t left = (end - clock_.nowUs() + 999) / 1000;
    processEvents(static_cast<int32_t>(left));
  }
}

// ---------------------------------------------------------------------------
// Message boxes, file dialog, file system, process, shell

MsgResult ScriptedMessages::show(const std::string& text, const std::string& title, MsgIcon icon,
                                 MsgButtons buttons, const std::string& detail) {
  MsgResult answer = MsgResult::Ok;
  // Only Yes/No boxes use up scripted answers. An OK box leaves the queue alone, so an unexpected
  // report does not shift the answers to later questions.
  if (buttons == MsgButtons::YesNo) {
    answer = MsgResult::No;
    if (!answers.empty()) {
      answer = answers.front();
      answers.pop_front();
    }
  }
  shown.push_back({text, title, icon, buttons, answer, clock_.nowUs(), detail});
  // The box is already recorded and its answer fixed, so the callback can inspect it and act on
  // the App as a user would meanwhile.
  if (whileOpen) whileOpen(shown.back());
  return answer;
}

std::vector<std::string> ScriptedMessages::texts() const {
  std::vector<std::string> r;
  for (const auto& b : shown) r.push_back(b.text);
  return r;
}

std::optional<std::string> FakeFileDialog::showOpen(const FileDialogRequest& request) {
  requests.push_back(request);
  // No scripted answer means the user cancelled; the request is recorded either way.
  if (answers.empty()) return std::nullopt;
  auto a = answers.front();
  answers.pop_front();
  return a;
}

// Splits the path at its last slash: "/a/b/c.bin" is stored as entry "c.bin" in folder "/a/b".
// Parent folders are not added.
void MemFileSystem::add(const std::string& path, bool isDirectory, std::string shortName) {
  size_t slash = path.find_last_of('/');
  Item it;
  it.folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
  it.entry.name = slash == std::string::npos ? path : path.substr(slash + 1);
  it.entry.shortName = std::move(shortName);
  it.entry.isDirectory = isDirectory;
  it.entry.isHidden = !it.entry.name.empty() && it.entry.name[0] == '.';
  items.push_back(std::move(it));
}

std::string MemFileSystem::removeFile(const std::string& path) {
  auto problem = removeProblems.find(path);
  if (problem != removeProblems.end()) return problem->second;
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  for (auto it = items.begin(); it != items.end(); ++it) {
    if (it->folder == folder && it->entry.name == name) {
      items.erase(it);
      break;
    }
  }
  // An empty text means success, and removing a file that was not there counts as such.
  return {};
}

std::string MemFileSystem::writeProblem(const std::string& folder) {
  auto problem = writeProblems.find(folder);
  return problem == writeProblems.end() ? std::string() : problem->second;
}

std::optional<uint64_t> MemFileSystem::freeBytes(const std::string& folder) {
  auto named = freeSpace.find(folder);
  // A folder without an entry has 2^40 bytes free (1 TiB), so a test names only the folders whose
  // space matters.
  return named == freeSpace.end() ? std::optional<uint64_t>(uint64_t{1} << 40) : named->second;
}

std::string MemFileSystem::readProblem(const std::string& path) {
  auto problem = readProblems.find(path);
  return problem == readProblems.end() ? std::string() : problem->second;
}

std::string MemFileSystem::runProblem(const std::string& path) {
  auto problem = runProblems.find(path);
  return problem == runProblems.end() ? std::string() : problem->second;
}

// Wildcards work in the last part of the path only; the folder must match exactly. FNM_PERIOD
// keeps "*" from matching names that begin with a dot.
std::vector<DirEntry> MemFileSystem::find(const std::string& pattern) {
  patterns.push_back(pattern);
  size_t slash = pattern.find_last_of('/');
  std::string folder = slash == std::string::npos ? std::string() : pattern.substr(0, slash);
  std::string last = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  std::vector<DirEntry> r;
  for (const auto& it : items)
    if (it.folder == folder && fnmatch(last.c_str(), it.entry.name.c_str(), FNM_PERIOD) == 0)
      r.push_back(it.entry);
  return r;
}

StartResult NoProcess::start(const std::string&, const std::vector<std::string>&,
                             const std::string&) {
  ++starts;
  return StartResult::FileNotFound;
}

SimShell::SimShell(VirtualClock& clock, std::string folder)
    : clock_(clock), folder_(std::move(folder)) {}

// ---------------------------------------------------------------------------
// SimHost

namespace {
std::string MakeTempFolder() {
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char tmpl[] = "/tmp/upg-sim-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("cannot create a temporary folder");
  return tmpl;
}

// What a program folder ships beside the upgrader: the ISP tool (here a
// stand-in that the scripted process host never runs) and a stand-in flash
// driver, so that the upgrade's checks before sending find them.
std::string WithShippedFiles(const std::string& folder) {
  namespace fs = std::filesystem;
  const fs::path tool = fs::path(folder) / "vt5280isp";
  std::ofstream(tool, std::ios::binary) << "#!/bin/sh\nexit 1\n";
  fs::permissions(tool, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  std::ofstream(fs::path(folder) / "VT5280_CFI_DRIVER.BIN", std::ios::binary)
      << std::string(4096, '\x3c');
  // Handing the folder back lets the constructor fill it within its initializer list, before shell
  // is built.
  return folder;
}
}  // namespace

SimHost::SimHost(sim::ProjectorOptions projectorOptions)
    : projector(std::move(projectorOptions)),
      serial(clock, projector),
      loop(clock, serial, projector),
      messages(clock),
      shell(clock, WithShippedFiles(MakeTempFolder())),
      host{serial, loop, messages, fileDialog, fsProxy, processProxy, shell} {
  folder_ = shell.programFolder();
  // Starting a program fails with FileNotFound until a test points the proxy at another process
  // host.
  processProxy.target = &noProcess;
#ifdef UPG_SIM_HAVE_POSIX_FS
  fsProxy.target = &posixFs;
  memFs.files = &posixFs;
#else
  fsProxy.target = &memFs;
#endif
}

SimHost::~SimHost() {
  std::error_code ec;
  // Deletes the folder only if its name has the prefix given by MakeTempFolder. The error code
  // overload keeps a failed removal from throwing out of the destructor.
  if (folder_.rfind("/tmp/upg-sim-", 0) == 0) std::filesystem::remove_all(folder_, ec);
}

// The handlers hold a reference to app, so no events may be processed once it is gone. World
// declares sim before app, so the App is destroyed first.
void SimHost::attach(App& app) {
  serial.onComm = [&app] { app.MSComm1_OnComm(); };
  serial.onHangUp = [&app](const std::string& device) { app.MSComm1_OnHangUp(device); };
  app.observer = &events;
}

// ---------------------------------------------------------------------------
// SimEvents

SimEvent& SimEvents::add(SimEvent::Type type) {
  seen.emplace_back();
  seen.back().type = type;
  seen.back().atMs = clock_.nowMs();
  // Callers fill in the returned entry at once, before another event is added.
  return seen.back();
}

void SimEvents::stageEntered(UpgradeStage stage, const std::string& text) {
  SimEvent& e = add(SimEvent::Type::Stage);
  e.stage = stage;
  e.text = text;
}

void SimEvents::transferProgress(uint64_t sentBytes, uint64_t totalBytes) {
  SimEvent& e = add(SimEvent::Type::Transfer);
  e.sent = sentBytes;
  e.total = totalBytes;
}

void SimEvents::burnProgress(const BurnReport& report) { add(SimEvent::Type::Burn).burn = report; }

void SimEvents::messageShown(MessageKind kind, const std::string& text, const std::string& detail) {
  SimEvent& e = add(SimEvent::Type::Message);
  e.kind = kind;
  e.text = text;
  e.detail = detail;
}

void SimEvents::modelReported(const std::string& model) { add(SimEvent::Type::Model).text = model; }

void SimEvents::historyNotKept(const std::string& message) {
  add(SimEvent::Type::HistoryNotKept).text = message;
}

void SimEvents::outcomeRecorded(const UpgradeOutcome& outcome) {
  SimEvent& e = add(SimEvent::Type::Outcome);
  e.outcome = outcome;
  e.text = outcome.error;
}

std::vector<SimEvent> SimEvents::of(SimEvent::Type type) const {
  std::vector<SimEvent> out;
  for (const SimEvent& e : seen)
    if (e.type == type) out.push_back(e);
  return out;
}

std::vector<UpgradeStage> SimEvents::stages() const {
  std::vector<UpgradeStage> out;
  for (const SimEvent& e : of(SimEvent::Type::Stage)) out.push_back(e.stage);
  return out;
}

}  // namespace upg::simhost
