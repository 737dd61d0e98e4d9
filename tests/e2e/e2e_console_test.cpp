// Whole upgrades through the headless front end of the shipped program:
// `upgrader --console --port 3 --list FILE --yes` in a program folder whose
// COM3 is the projector emulator, with the real vt5280isp beside it.
#include "e2e_fixture.h"

namespace e2e {
namespace {

constexpr auto kWholeRun = std::chrono::seconds(900);

TEST_F(E2eTest, ConsoleUpgradeCompletesWhenOnlyTheFirstToolRunFails) {
  StartEmulator({"--bl-fail-runs", "1"});
  UpgraderRun r = RunConsoleUpgrade(kWholeRun);
  EXPECT_EQ(emulator_->Stop(), 0) << emulator_->output();

  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(kComplete), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(kCommFailed), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(kUpFailed), std::string::npos) << r.out;
  // The tool ran twice, as the upgrade's record counts it: the first run
  // found no boot loader, the second burned the image.
  const std::string history = Slurp(program_ / "history.jsonl");
  EXPECT_EQ(Count(history, "\n"), 1u) << history;
  EXPECT_NE(history.find("\"tool_attempts\":2,"), std::string::npos) << history;
  EXPECT_NE(history.find("\"outcome\":\"completed\""), std::string::npos) << history;
  EXPECT_EQ(Count(r.out, "Connection timed out!"), 1u) << r.out;
  EXPECT_EQ(Count(r.out, "Connection closed."), 1u) << r.out;
  // What the projector received is exactly the package.
  EXPECT_TRUE(DumpOf("up.bin") == up_) << "uP image differs";
  EXPECT_TRUE(DumpOf("flash7.bin") == scaler_) << "scaler image differs";
  EXPECT_TRUE(SramHoldsTheDriver()) << "driver differs";
  // The tool's log in the program folder ends with the closing command.
  std::string log = Slurp(program_ / "log.txt");
  ASSERT_GE(log.size(), 24u);
  EXPECT_EQ(log.substr(log.size() - 24), "Command: 0503 0000 fafd ");
  // Both choices are remembered for the next start.
  std::string ini = Slurp(program_ / "settings.ini");
  EXPECT_NE(ini.find("COM=3"), std::string::npos) << ini;
  EXPECT_NE(ini.find("FILE=" + list_.string()), std::string::npos) << ini;
}

TEST_F(E2eTest, ConsoleReportsAMissingRightAndEndsNotComplete) {
  StartEmulator({"--no-right"});
  UpgraderRun r = RunConsoleUpgrade(kWholeRun);
  emulator_->Stop();

  // The projector did not confirm the uP image: the error is shown, the
  // scaler half still runs, and the end says the upgrade is not complete,
  // so a half-upgraded projector never looks finished.
  EXPECT_EQ(r.status, 5) << r.out;
  EXPECT_NE(r.out.find(kUpFailed), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("The scaler software was burned, but the uP software was not confirmed: "
                       "the upgrade is not complete."),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find(kComplete), std::string::npos) << r.out;
  EXPECT_TRUE(DumpOf("flash7.bin") == scaler_) << "flash device 7 differs";
}

TEST_F(E2eTest, ConsoleFailsWhenTheBootLoaderNeverAnswersEitherToolRun) {
  StartEmulator({"--bl-silent"});
  UpgraderRun r = RunConsoleUpgrade(kWholeRun);
  emulator_->Stop();

  EXPECT_EQ(r.status, 5) << r.out;
  EXPECT_NE(r.out.find(kCommFailed), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(kComplete), std::string::npos) << r.out;
  EXPECT_EQ(Count(r.out, "Connection timed out!"), 2u) << r.out;
  // The uP half went through; nothing reached the scaler's flash.
  EXPECT_TRUE(DumpOf("up.bin") == up_);
  EXPECT_EQ(DumpOf("flash7.bin"), "");
}

TEST_F(E2eTest, ConsoleRefusesToUpgradeAProjectorThatFailsItsChecks) {
  struct Case {
    const char* name;
    std::vector<std::string> faults;
    const char* message;
  } cases[] = {
      {"wrong model", {"--model", "5480"}, kWrongModel},
      {"silent projector", {"--silent"}, kCommFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dump_);
    fs::remove(program_ / "settings.ini");
    StartEmulator(c.faults);
    UpgraderRun r = RunConsoleUpgrade(std::chrono::seconds(120));
    emulator_->Stop();

    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Do you want to continue?"), std::string::npos) << r.out;
    EXPECT_EQ(DumpOf("up.bin"), "");
    EXPECT_FALSE(fs::exists(program_ / "log.txt"));
  }
}

}  // namespace
}  // namespace e2e
