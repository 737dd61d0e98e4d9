// The events an upgrade raises, as the simulation host renders them: each
// stage once and in order, the transfer's bytes, every box the user saw as
// a message event with its kind, and exactly one outcome, equal to the
// record the upgrade left, as the last event. An error box anywhere in the
// run makes its outcome a failure, whoever showed the box.
#include <stdexcept>

#include "upgrader/common/messages.h"
#include "upgrader/upgrade/tests/download_fixture.h"

namespace upg {
namespace {

using namespace testing_support;
using simhost::ShownBox;
using simhost::SimEvent;
using Type = SimEvent::Type;

MessageKind KindOf(const ShownBox& box) {
  if (box.buttons == MsgButtons::YesNo) return MessageKind::Question;
  return box.icon == MsgIcon::Error ? MessageKind::Error : MessageKind::Information;
}

// Every box shown has its message event, in the same order, with its text,
// kind and detail; and one outcome event, the last, equal to the record.
void ExpectEventsMatchTheRun(const DownloadFixture& t) {
  const auto messages = t.sim.events.of(Type::Message);
  const auto& boxes = t.sim.messages.shown;
  ASSERT_EQ(messages.size(), boxes.size());
  for (size_t i = 0; i < boxes.size(); ++i) {
    EXPECT_EQ(messages[i].text, boxes[i].text) << i;
    EXPECT_EQ(messages[i].kind, KindOf(boxes[i])) << boxes[i].text;
    EXPECT_EQ(messages[i].detail, boxes[i].detail) << boxes[i].text;
  }
  const auto outcomes = t.sim.events.of(Type::Outcome);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(t.sim.events.seen.back().type, Type::Outcome);
  EXPECT_EQ(outcomes[0].outcome.result, t.app.outcome.result);
  EXPECT_EQ(outcomes[0].outcome.error, t.app.outcome.error);
  EXPECT_EQ(outcomes[0].outcome.detail, t.app.outcome.detail);
  for (const ShownBox& box : boxes)
    if (box.icon == MsgIcon::Error) {
      EXPECT_NE(t.app.outcome.result, UpgradeResult::Completed) << box.text;
    }
}

sim::ProjectorOptions QuickBoot() {
  sim::ProjectorOptions o;
  o.bootDelayUs = 100'000;
  return o;
}

TEST(UpgradeEvents, WholeUpgradeRaisesEachStageOnceInOrderAndCountsTheTransferUp) {
  DownloadFixture t(QuickBoot());
  t.sim.messages.answers = {MsgResult::Yes};
  t.tool.script({{StartResult::Started, 120'000, false, SimToolRun::SuccessLog()}});
  t.app.cmdUpgradeSW_Click();
  ASSERT_EQ(t.app.outcome.result, UpgradeResult::Completed);

  const std::vector<UpgradeStage> want = {UpgradeStage::Preflight,      UpgradeStage::Checking,
                                          UpgradeStage::UpTransfer,     UpgradeStage::WaitingForBoot,
                                          UpgradeStage::IspMode,        UpgradeStage::Done};
  EXPECT_EQ(t.sim.events.stages(), want);
  const auto transfer = t.sim.events.of(Type::Transfer);
  ASSERT_EQ(transfer.size(), 256u);
  for (size_t i = 0; i < transfer.size(); ++i) {
    EXPECT_EQ(transfer[i].sent, (i + 1) * 1024);
    EXPECT_EQ(transfer[i].total, 262144u);
  }
  const auto models = t.sim.events.of(Type::Model);
  ASSERT_FALSE(models.empty());
  EXPECT_EQ(models.back().text, "QM2640");
  ExpectEventsMatchTheRun(t);
}

// The run's endings; in each the events tell what the record says.
TEST(UpgradeEvents, EveryEndingRaisesOneOutcomeEqualToTheRecord) {
  struct Case {
    const char* name;
    std::function<void(DownloadFixture&)> arrange;
    UpgradeResult result;
    std::string error;
  } cases[] = {
      {"declined", [](DownloadFixture& t) { t.sim.messages.answers = {MsgResult::No}; },
       UpgradeResult::Declined, ""},
      {"image changed before sending",
       [](DownloadFixture& t) {
         t.sim.messages.answers = {MsgResult::Yes};
         WriteFile(t.scalerPath, std::string(4096, '\x5b'));
       },
       UpgradeResult::Refused, kListNotValid},
      {"tool fails twice",
       [](DownloadFixture& t) {
         t.sim.messages.answers = {MsgResult::Yes};
         t.tool.script({{StartResult::Started, 1000, false, SimToolRun::FailureLog()},
                        {StartResult::Started, 1000, false, SimToolRun::FailureLog()}});
       },
       UpgradeResult::Failed, upg::kCommFailed},
      // The command channel's own error box (a failure that is no port
      // error) counts like every other, though the burn then goes through.
      {"command channel's box",
       [](DownloadFixture& t) {
         t.sim.messages.answers = {MsgResult::Yes};
         t.tool.script({{StartResult::Started, 1000, false, SimToolRun::SuccessLog()}});
         auto thrown = std::make_shared<bool>(false);
         t.sim.serial.lineNoise = [&t, thrown](uint8_t&) {
           if (*thrown || t.app.form2.lblFileCount.caption != "Downloading file 2 of 2") return true;
           *thrown = true;
           throw std::runtime_error("the line broke");
         };
       },
       UpgradeResult::Failed,
       kUpDownloadedOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadFixture t(QuickBoot());
    c.arrange(t);
    t.app.cmdUpgradeSW_Click();
    EXPECT_EQ(t.app.outcome.result, c.result);
    EXPECT_EQ(t.app.outcome.error, c.error);
    ExpectEventsMatchTheRun(t);
  }
}

}  // namespace
}  // namespace upg
