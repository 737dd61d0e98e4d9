// One whole "Upgrade SW" over the simulation host: the emulated projector
// behind a noisy cable, and vt5280isp run in-process (RunProgram over the
// in-memory line) against the boot-loader emulator when the upgrader starts
// it. The input chooses the projector's behaviour (prompt spellings,
// missing answers, delays, the size it takes when the size text is no
// number), bytes of its replies damaged or dropped on the way to the port,
// the boot loader's faults and line damage, the scaler image, and whether
// the burn is verified.
//
// Checked on every input:
// - "uP software downloaded ok" shows only when the emulated projector has
//   taken exactly the uP image and has itself answered "Right!";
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

// vt5280isp, run to its end inside start() against one emulated scaler that
// keeps its flash from one run to the next. Relative file names are the
// tool's working folder's, as for the real program.
class InProcessTool : public upg::ProcessHost {
 public:
  InProcessTool(bootloader::BootLoader& loader, std::vector<fuzzline::Damage> damage)
      : loader_(loader), damage_(std::move(damage)) {}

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
    status_ = isp::RunProgram(a, port, clock, console, workDir + "/log.txt");
    output_ = console.text();
    ++runs;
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
  size_t damages() const { return damage_.size(); }

 private:
  bootloader::BootLoader& loader_;
  std::vector<fuzzline::Damage> damage_;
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
  return o;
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
  InProcessTool tool(loader, fuzzline::TakeDamage(in, 40 * frames + 200));
  sim.setProcessHost(tool);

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
  auto upProven = [&] {
    return sim.projector.imageComplete() && sim.projector.receivedImage() == up &&
           said.find("Right!") != std::string::npos;
  };
  auto judgeClaim = [&] {
    if (upClaimed || app.form2.StatusBar1.simpleText.rfind(kUpOk, 0) != 0) return;
    upClaimed = true;
    if (upProven()) return;
    if (std::getenv("UPGRADE_DIALOGUE_TRACE")) TraceClaim(sim, said, app.form2.Text2.text, up, replyDamage);
    Fail("\"uP software downloaded ok\" without the image taken and \"Right!\"");
  };
  sim.loop.startTimer(20, judgeClaim);

  app.cmdUpgradeSW_Click();
  judgeClaim();

  if (std::getenv("UPGRADE_DIALOGUE_TRACE")) {
    for (const auto& box : sim.messages.shown) std::fprintf(stderr, "box: %s\n", box.text.c_str());
    size_t differs = 0;
    while (differs < scalerSize && loader.flash(7).At(differs) == scaler[differs]) ++differs;
    const auto& f = loaderOptions.faults;
    std::fprintf(stderr,
                 "=> result %d, uP claimed %d, uP proven %d, tool runs %d, verify %d, scaler %zu "
                 "bytes, flash differs at %zu, bad cell %ld, line damages %zu\n",
                 static_cast<int>(app.outcome.result), upClaimed, upProven(), tool.runs,
                 static_cast<int>(verify),
                 scalerSize, differs, f.flip_flash_offset ? static_cast<long>(*f.flip_flash_offset) : -1L,
                 tool.damages());
  }
  // A uP half that was not proven may still be followed by the scaler burn
  // (the dialogue goes on to the boot report), but never as if confirmed.
  if (tool.runs > 0 && !upProven() && app.upConfirmed)
    Fail("the scaler burn started as if an unproven uP image were confirmed");
  if (app.outcome.completed()) {
    if (!upProven()) Fail("Completed without the uP image proven");
    Bytes flash(scalerSize);
    for (size_t i = 0; i < scalerSize; ++i) flash[i] = loader.flash(7).At(i);
    if (const char* why = FlashBeyondItsLevel(flash, scaler, verify, badCell)) Fail(why);
  }
  return 0;
}
