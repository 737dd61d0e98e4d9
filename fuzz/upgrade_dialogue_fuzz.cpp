// One whole "Upgrade SW" over the simulation host: the emulated projector
// behind a noisy cable, and vt5280isp run in-process (RunProgram over the
// in-memory line) against the boot-loader emulator when the upgrader starts
// it. The input chooses the projector's behaviour (prompt spellings,
// missing answers, delays, the size it takes when the size text is no
// number, its confirmation spelled as other models do ("right!", "Right",
// "RIGHT!"), the model it reports), bytes of its
// replies damaged or dropped on the way to the port, a hang-up of the
// adapter or a stop request at some moment of the upgrade, the boot
// loader's faults and line damage, how each tool run ends (as it did, or
// killed, or with its log cut, or with its exit status lost, so that the
// status and the log's last line may disagree), the scaler image, and
// whether the burn is verified.
//
// Checked on every input:
// - "uP software downloaded ok" shows only when the emulated projector has
//   taken exactly the uP image and has itself said "Right!" (or, over a
//   line that damaged its replies, its own spelling of it);
// - the upgrade ends Completed only after a tool run that really ended
//   well: status 0 and its whole log, neither killed nor cut, and never
//   when the adapter was pulled or a stop was asked for before the tool's
//   first start;
// - the upgrade ends Completed only with the uP image proven as above, and
//   with the scaler's flash as the verification level can tell: by data it
//   holds exactly the scaler image; by checksum it differs at most in ways
//   that keep every KiB's word sum; without verification the burn is never
//   read back, so a bad flash cell may stay (every answer of the burn calls
//   it good), but nothing else may differ: line damage is caught by the
//   frame checksum and the acknowledgement.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "boot_loader.h"
#include "fuzz/line_port.h"
#include "isp/console.h"
#include "isp/run_sequence.h"
#include "isp/verify_image.h"
#include "upgrader/common/validated_image.h"
#include "upgrader/shell/app.h"
#include "upgrader/testing/sim_host.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The simulation host's folder of the input being run: an abort skips its
// removal, so Fail removes it.
std::string gFolder;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "upgrade_dialogue_fuzz: %s\n", what);
  std::error_code ec;
  if (!gFolder.empty()) std::filesystem::remove_all(gFolder, ec);
  std::abort();
}

// The uP image: the real dialogue with a short image (the projector takes
// as many bytes as the size text says), so a run takes milliseconds.
constexpr size_t kUpSize = 4096;
constexpr const char* kUpOk = "uP software downloaded ok";

void WriteAll(const std::string& path, const Bytes& b) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  if (!out) Fail("cannot write a file");
}

// How one tool run ends as the upgrader sees it.
enum class ToolEnd {
  AsItWas,     // its own exit status and its whole log
  Killed,      // ended by a signal: no exit status, the log cut where it was
  LogCut,      // its status, but the log lost its end (a full disk, a cut copy)
  StatusLost,  // its whole log, but no exit status (killed just after its last line)
};

constexpr const char* kClosingLine = "Command: 0503 0000 fafd ";

// The log at `path` cut to at most `keep` bytes, and in any case so that
// it no longer ends with the closing line.
void CutLog(const std::string& path, size_t keep) {
  std::ifstream in(path, std::ios::binary);
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  log.resize(std::min(keep, log.size() == 0 ? 0 : log.size() - 1));
  const std::string closing = kClosingLine;
  while (log.size() >= closing.size() && log.compare(log.size() - closing.size(), closing.size(), closing) == 0)
    log.pop_back();
  WriteAll(path, Bytes(log.begin(), log.end()));
}

// vt5280isp, run to its end inside start() against one emulated scaler that
// keeps its flash from one run to the next; then ended as `ends` says for
// that run. Relative file names are the tool's working folder's, as for the
// real program.
class InProcessTool : public upg::ProcessHost {
 public:
  struct End {
    ToolEnd how;
    size_t keep;  // bytes of the log left by a kill or a cut
  };
  InProcessTool(bootloader::BootLoader& loader, std::vector<fuzzline::Damage> damage,
                std::vector<End> ends)
      : loader_(loader), damage_(std::move(damage)), ends_(std::move(ends)) {}

  upg::StartResult start(const std::string&, const std::vector<std::string>& args,
                         const std::string& workDir) override {
    std::vector<std::string> a = args;
    for (size_t i = 0; i < a.size(); ++i) {
      const bool file = i + 1 == a.size() || (i > 0 && a[i - 1] == "-l");
      if (file && !a[i].empty() && a[i][0] != '/' && a[i][0] != '-') a[i] = workDir + "/" + a[i];
    }
    fuzzline::LineClock clock;
    fuzzline::LinePort port(clock, loader_, damage_);
    isp::StringConsole console;
    const std::string log = workDir + "/log.txt";
    const int status = isp::RunProgram(a, port, clock, console, log);
    output_ = console.text();
    const End end = runs < static_cast<int>(ends_.size()) ? ends_[static_cast<size_t>(runs)]
                                                          : End{ToolEnd::AsItWas, 0};
    ++runs;
    status_ = end.how == ToolEnd::Killed || end.how == ToolEnd::StatusLost
                  ? std::nullopt
                  : std::optional<int>(status);
    if (end.how == ToolEnd::Killed || end.how == ToolEnd::LogCut) CutLog(log, end.keep);
    lastRunGood = end.how == ToolEnd::AsItWas && status == 0;
    return upg::StartResult::Started;
  }
  bool hasEnded() override { return true; }
  std::optional<int> exitStatus() override { return status_; }
  void stop() override {}
  std::string takeOutput() override {
    std::string o;
    o.swap(output_);
    return o;
  }
  int runs = 0;
  // The last run ended with status 0 and the upgrader was shown that and
  // the whole log.
  bool lastRunGood = false;
  size_t damages() const { return damage_.size(); }

 private:
  bootloader::BootLoader& loader_;
  std::vector<fuzzline::Damage> damage_;
  std::vector<End> ends_;
  std::optional<int> status_;
  std::string output_;
};

// Why a Completed upgrade's flash is more wrong than its verification level
// can tell, or nullptr when it is not.
const char* FlashBeyondItsLevel(const Bytes& flash, const Bytes& scaler, upg::VerifyMode verify,
                                std::optional<uint32_t> badCell) {
  if (flash == scaler) return nullptr;
  switch (verify) {
    case upg::VerifyMode::Data: return "Completed over a burn verified by data whose flash differs";
    case upg::VerifyMode::Checksum: {
      // What -x reads: each KiB's word sum, and the last byte of an odd image.
      for (size_t p = 0; p < scaler.size(); p += 1024) {
        const size_t n = std::min<size_t>(1024, scaler.size() - p);
        if (isp::BlockSum(flash.data() + p, n) != isp::BlockSum(scaler.data() + p, n))
          return "Completed over a burn verified by checksum whose block sums differ";
      }
      if (scaler.size() % 2 == 1 && flash.back() != scaler.back())
        return "Completed over a burn verified by checksum whose last byte differs";
      return nullptr;
    }
    case upg::VerifyMode::None: break;
  }
  for (size_t i = 0; i < scaler.size(); ++i)
    if (flash[i] != scaler[i] && (!badCell || i != *badCell))
      return "Completed over an unverified burn whose flash differs beyond the bad cell";
  return nullptr;
}

sim::ProjectorOptions TakeProjector(FuzzedDataProvider& in) {
  sim::ProjectorOptions o;
  o.silent = in.ConsumeProbability<float>() < 0.02f;
  o.garbled = in.ConsumeProbability<float>() < 0.02f;
  o.lowerCase = in.ConsumeProbability<float>() < 0.05f;
  o.echo = in.ConsumeProbability<float>() > 0.05f;
  o.yesPrompt = static_cast<sim::ProjectorOptions::YesPrompt>(in.ConsumeIntegralInRange(0, 2));
  o.sizePromptLowerCase = in.ConsumeProbability<float>() < 0.1f;
  o.filePromptUpperCase = in.ConsumeProbability<float>() < 0.1f;
  o.fileInSizePrompt = in.ConsumeProbability<float>() < 0.1f;
  o.noRight = in.ConsumeProbability<float>() < 0.1f;
  o.noBoot = in.ConsumeProbability<float>() < 0.1f;
  o.bootLowerCase = in.ConsumeProbability<float>() < 0.1f;
  o.noIsp = in.ConsumeProbability<float>() < 0.05f;
  o.imageSize = in.ConsumeIntegralInRange<uint32_t>(1, 2 * kUpSize);
  o.replyDelayUs = in.ConsumeIntegralInRange<int64_t>(0, 3'000'000);
  o.rightDelayUs = in.ConsumeIntegralInRange<int64_t>(0, 5'000'000);
  o.bootDelayUs = in.ConsumeIntegralInRange<int64_t>(0, 40'000'000);
  // How it confirms the image: "Right!", or another model's spelling
  // (none with blanks: a blank at a received chunk's edge is dropped).
  static constexpr const char* kRights[] = {"Right!", "right!", "Right", "RIGHT!"};
  o.rightText = kRights[in.ConsumeProbability<float>() < 0.9f ? 0 : in.ConsumeIntegralInRange(1, 3)];
  // The model it reports: the list's, another the checks know, or a near miss.
  static constexpr const char* kModels[] = {"2640", "2660", "5480", "264", "26400"};
  o.model = kModels[in.ConsumeProbability<float>() < 0.9f ? 0 : in.ConsumeIntegralInRange(1, 4)];
  return o;
}

// A hang-up of the adapter or a stop request at one moment of the upgrade.
struct Interruption {
  enum class Kind { None, HangUp, Stop } kind = Kind::None;
  double atMs = 0;
};

Interruption TakeInterruption(FuzzedDataProvider& in) {
  Interruption i;
  const int kind = in.ConsumeIntegralInRange(0, 9);
  if (kind > 1) return i;
  i.kind = kind == 0 ? Interruption::Kind::HangUp : Interruption::Kind::Stop;
  i.atMs = in.ConsumeIntegralInRange(0, 120'000);
  return i;
}

std::vector<InProcessTool::End> TakeToolEnds(FuzzedDataProvider& in) {
  std::vector<InProcessTool::End> ends;
  for (int run = 0; run < 2; ++run) {
    const int how = in.ConsumeIntegralInRange(0, 9);
    if (how > 2) {
      ends.push_back({ToolEnd::AsItWas, 0});
      continue;
    }
    const ToolEnd end = how == 0 ? ToolEnd::Killed : how == 1 ? ToolEnd::LogCut : ToolEnd::StatusLost;
    ends.push_back({end, in.ConsumeIntegralInRange<size_t>(0, 1'000'000)});
  }
  return ends;
}

// What led to a claim of the uP half that does not hold, on stderr.
void TraceClaim(upg::simhost::SimHost& sim, const std::string& said, const std::string& buffer,
                const Bytes& up, const std::vector<fuzzline::Damage>& replyDamage) {
  std::fprintf(stderr, "at %.1f ms: image complete %d, %zu of %zu bytes taken, same %d\n",
               sim.clock.nowMs(), sim.projector.imageComplete(),
               sim.projector.receivedImage().size(), up.size(), sim.projector.receivedImage() == up);
  std::fprintf(stderr, "projector said: [%s]\nreply buffer: [%s]\n", said.c_str(), buffer.c_str());
  std::fprintf(stderr, "upgrader wrote (text, arrival ms):");
  for (const auto& w : sim.serial.written())
    if (!w.binary) std::fprintf(stderr, " %c@%ld", w.byte, static_cast<long>(w.arriveUs / 1000));
  std::fprintf(stderr, "\nprojector took as console text: [%s]\n",
               sim.projector.receivedText().c_str());
  for (const auto& d : replyDamage)
    std::fprintf(stderr, "reply damage at %lu mask %02x\n", static_cast<unsigned long>(d.index), d.mask);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  upg::simhost::SimHost sim(TakeProjector(in));

  // Damage to the projector's replies, counted over the bytes it sends.
  const std::vector<fuzzline::Damage> replyDamage = fuzzline::TakeDamage(in, 600);
  std::string said;  // what the projector sent, before the damage
  uint64_t sent = 0;
  sim.serial.lineNoise = [&](uint8_t& b) {
    said.push_back(static_cast<char>(b));
    const uint64_t index = sent++;
    for (const fuzzline::Damage& d : replyDamage) {
      if (d.index != index) continue;
      if (d.mask == 0) return false;
      b ^= d.mask;
    }
    return true;
  };

  // The scaler half: image, boot loader, its line.
  const size_t scalerSize = in.ConsumeIntegralInRange<size_t>(1, 3000);
  const auto verify = static_cast<upg::VerifyMode>(in.ConsumeIntegralInRange(0, 2));
  const uint64_t frames = 2 + (scalerSize + 31) / 32 + 1;
  bootloader::Options loaderOptions;
  loaderOptions.start = in.ConsumeBool() ? bootloader::StartEncoding::Raw
                                         : bootloader::StartEncoding::YencOnly;
  loaderOptions.faults = fuzzline::TakeFaults(in, frames, scalerSize, true);
  const std::optional<uint32_t> badCell = loaderOptions.faults.flip_flash_offset;
  bootloader::BootLoader loader(loaderOptions);
  std::vector<fuzzline::Damage> toolLineDamage = fuzzline::TakeDamage(in, 40 * frames + 200);
  InProcessTool tool(loader, std::move(toolLineDamage), TakeToolEnds(in));
  sim.setProcessHost(tool);
  const Interruption interruption = TakeInterruption(in);

  Bytes up = in.ConsumeBytes<uint8_t>(kUpSize);
  const size_t givenUp = up.size();
  up.resize(kUpSize);
  for (size_t i = givenUp; i < kUpSize; ++i) up[i] = static_cast<uint8_t>(i * 13 + 1);
  Bytes scaler = in.ConsumeRemainingBytes<uint8_t>();
  const size_t givenScaler = std::min(scaler.size(), scalerSize);
  scaler.resize(scalerSize);
  for (size_t i = givenScaler; i < scalerSize; ++i) scaler[i] = static_cast<uint8_t>(i * 5 + 9);

  const std::string folder = sim.folder();
  gFolder = folder;
  WriteAll(folder + "/QM2640 main.bin", up);
  WriteAll(folder + "/scaler image.bin", scaler);
  Bytes driver(2048 + 64);
  for (size_t i = 0; i < driver.size(); ++i) driver[i] = static_cast<uint8_t>(i ^ 0xA5);
  WriteAll(folder + "/VT5280_CFI_DRIVER.BIN", driver);

  // The upgrader as a matching model check leaves it.
  upg::App app(sim.host);
  sim.attach(app);
  app.gUPFile = folder + "/QM2640 main.bin";
  app.gUPSize = kUpSize;
  app.gScalerFile = folder + "/scaler image.bin";
  app.gScalerSize = static_cast<double>(scalerSize);
  // As the list validation leaves them (size, sum and digest).
  app.validatedUp = upg::ValidatedImageOf(app.gUPFile, std::string(up.begin(), up.end()));
  app.validatedScaler = upg::ValidatedImageOf(app.gScalerFile, std::string(scaler.begin(), scaler.end()));
  app.form2.lblSize.caption = std::to_string(kUpSize);
  app.form2.ListFileOK = true;
  app.form2.cmdUpgradeSW.enabled = true;
  app.form2.cmdOpenFile1.enabled = true;
  app.form2.cmdTest.enabled = true;
  app.verifyBurn = verify;
  sim.serial.setPortOpen(true);
  sim.messages.answers.push_back(upg::MsgResult::Yes);

  // The uP half is judged the moment the status line claims it, and again
  // when the scaler half starts.
  bool upClaimed = false;
  // The projector's "Right!"; or its confirmation in its own spelling
  // when its replies were damaged, since damage on the line can make
  // "Right!" of another spelling, which the upgrader cannot tell. On a
  // clean line another spelling confirms nothing.
  auto upProven = [&] {
    const bool confirmed =
        said.find("Right!") != std::string::npos ||
        (!replyDamage.empty() && said.find(sim.projector.options().rightText) != std::string::npos);
    return sim.projector.imageComplete() && sim.projector.receivedImage() == up && confirmed;
  };
  auto judgeClaim = [&] {
    if (upClaimed || app.form2.StatusBar1.simpleText.rfind(kUpOk, 0) != 0) return;
    upClaimed = true;
    if (upProven()) return;
    if (std::getenv("UPGRADE_DIALOGUE_TRACE")) TraceClaim(sim, said, app.form2.Text2.text, up, replyDamage);
    Fail("\"uP software downloaded ok\" without the image taken and confirmed");
  };
  // The interruption, at its moment; whether it came before the scaler
  // tool's first start.
  bool interrupted = false, interruptedBeforeTool = false;
  auto interrupt = [&] {
    if (interrupted || interruption.kind == Interruption::Kind::None ||
        sim.clock.nowMs() < interruption.atMs)
      return;
    interrupted = true;
    interruptedBeforeTool = tool.runs == 0;
    if (interruption.kind == Interruption::Kind::Stop)
      app.RequestStop();
    else
      sim.serial.pullAdapter();
  };
  sim.loop.startTimer(20, [&] {
    judgeClaim();
    interrupt();
  });

  app.cmdUpgradeSW_Click();
  judgeClaim();

  if (std::getenv("UPGRADE_DIALOGUE_TRACE")) {
    for (const auto& box : sim.messages.shown) std::fprintf(stderr, "box: %s\n", box.text.c_str());
    size_t differs = 0;
    while (differs < scalerSize && loader.flash(7).At(differs) == scaler[differs]) ++differs;
    const auto& f = loaderOptions.faults;
    std::fprintf(stderr,
                 "=> result %d, uP claimed %d, uP proven %d, tool runs %d, verify %d, scaler %zu "
                 "bytes, flash differs at %zu, bad cell %ld, line damages %zu, last tool run good %d, "
                 "interruption %d at %.0f ms (before the tool %d)\n",
                 static_cast<int>(app.outcome.result), upClaimed, upProven(), tool.runs,
                 static_cast<int>(verify),
                 scalerSize, differs, f.flip_flash_offset ? static_cast<long>(*f.flip_flash_offset) : -1L,
                 tool.damages(), tool.lastRunGood, static_cast<int>(interruption.kind),
                 interruption.atMs, interruptedBeforeTool);
  }
  // A uP half that was not proven may still be followed by the scaler burn
  // (the dialogue goes on to the boot report), but never as if confirmed.
  if (tool.runs > 0 && !upProven() && app.upConfirmed)
    Fail("the scaler burn started as if an unproven uP image were confirmed");
  if (app.outcome.completed()) {
    if (!upProven()) Fail("Completed without the uP image proven");
    if (!tool.lastRunGood) Fail("Completed after a tool run killed, cut or without its status 0");
    if (interruptedBeforeTool && interruption.kind == Interruption::Kind::HangUp)
      Fail("Completed after the adapter was pulled before the scaler burn");
    if (interruptedBeforeTool) Fail("Completed after a stop request before the scaler burn");
    Bytes flash(scalerSize);
    for (size_t i = 0; i < scalerSize; ++i) flash[i] = loader.flash(7).At(i);
    if (const char* why = FlashBeyondItsLevel(flash, scaler, verify, badCell)) Fail(why);
  }
  return 0;
}
