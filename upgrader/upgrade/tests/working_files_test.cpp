// Every working file in the folder in use against what can stand at its
// name instead of a regular file (a FIFO, a link to a file outside, a
// folder, a device): no link is followed, nothing waits, and nothing
// outside the folder in use changes. Each file through the code that
// writes, reads or removes it in an upgrade.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "download_fixture.h"
#include "tests/support/odd_entries.h"
#include "tests/support/temp_folder.h"
#include "upgrader/common/messages.h"

namespace upg::testing_support {
namespace {

namespace fs = std::filesystem;
using testsupport::MakeOdd;
using testsupport::OddKind;
using testsupport::OddKinds;
using testsupport::OddName;
using testsupport::StillThere;

constexpr const char* kPrecious = "Command: 0502 0000 fafe \r\nCommand: 0503 0000 fafd ";

struct Row {
  const char* file;  // inside the folder in use
  // Runs the code that uses the file, with `kind` at its name, and checks
  // what that code must make of it.
  std::function<void(DownloadFixture&, OddKind, const std::string& path, const std::string& target)> run;
};

void BurnOnce(DownloadFixture& t) {
  t.tool.script({{StartResult::Started, 1000, false, SimToolRun::SuccessLog()}});
  t.app.cmdFlashSW2_Click();
}

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      // The tool's output, kept for support only: the burn goes on without it.
      {"isp-output.txt",
       [](DownloadFixture& t, OddKind kind, const std::string& path, const std::string& target) {
         BurnOnce(t);
         EXPECT_EQ(t.app.outcome.result, UpgradeResult::Completed);
         EXPECT_TRUE(StillThere(kind, path, target));
       }},
      // The old log goes before the tool starts: a link or a node is removed
      // itself; a folder cannot be, and then the tool is not started.
      {"log.txt",
       [](DownloadFixture& t, OddKind kind, const std::string& path, const std::string& target) {
         BurnOnce(t);
         if (kind == OddKind::Folder) {
           EXPECT_TRUE(t.tool.starts().empty());
           EXPECT_EQ(t.app.outcome.result, UpgradeResult::Failed);
           EXPECT_TRUE(StillThere(kind, path, target));
         } else {
           EXPECT_EQ(t.app.outcome.result, UpgradeResult::Completed);
         }
       }},
      // The log read for the verdict: only a regular file counts, so a link
      // to a successful log elsewhere is never this run's.
      {"log.txt (read)",
       [](DownloadFixture& t, OddKind kind, const std::string& path, const std::string& target) {
         t.app.form2.Label5.caption = "stale";
         t.app.ReadLogLastLine();
         EXPECT_EQ(t.app.form2.Label5.caption, "");
         EXPECT_TRUE(StillThere(kind, path, target));
       }},
      // settings.ini: never written through or into; a link is replaced by
      // the new file (its target kept), anything else refuses the write.
      {"settings.ini",
       [](DownloadFixture& t, OddKind kind, const std::string& path, const std::string& target) {
         EXPECT_EQ(t.sim.host.fs.profileString("PATH", "FILE", "none", path), "none");
         const bool written = t.sim.host.fs.writeProfileString("PATH", "FILE", "x", path);
         EXPECT_EQ(written, kind == OddKind::Symlink);
         if (kind != OddKind::Symlink) {
           EXPECT_TRUE(StillThere(kind, path, target));
         }
       }},
      // The upgrade history is appended to a regular file only: anything
      // else at its name refuses the line.
      {"history.jsonl",
       [](DownloadFixture& t, OddKind kind, const std::string& path, const std::string& target) {
         EXPECT_NE(t.sim.host.fs.appendWorkingFile(t.folder, "history.jsonl", "{}\n"), "");
         EXPECT_TRUE(StillThere(kind, path, target));
       }},
      // The copy the tool burns, inside its run folder.
      {"upgrader-run-Ab12Cd/scaler_image.bin",
       [](DownloadFixture& t, OddKind kind, const std::string& path, const std::string& target) {
         EXPECT_NE(t.sim.host.fs.writeWorkingFile(t.folder, "upgrader-run-Ab12Cd/scaler_image.bin", "x"), "");
         EXPECT_TRUE(StillThere(kind, path, target));
       }},
  };
  return rows;
}

TEST(WorkingFiles, NothingButARegularFileIsWrittenReadOrFollowed) {
  for (const Row& row : Rows()) {
    for (OddKind kind : OddKinds()) {
      SCOPED_TRACE(std::string(row.file) + " as " + OddName(kind));
      DownloadFixture t;
      testsupport::TempFolder outside("outside");
      const std::string target = outside / "precious.txt";
      WriteFile(target, kPrecious);
      std::string file = row.file;
      file = file.substr(0, file.find(' '));
      const std::string path = t.folder + "/" + file;
      fs::create_directories(fs::path(path).parent_path());
      if (!MakeOdd(kind, path, target)) {
        ASSERT_NE(::geteuid(), 0u) << "root makes devices";
        continue;  // an unprivileged user makes no device
      }
      row.run(t, kind, path, target);
      EXPECT_EQ(ReadFile(target), kPrecious);
      EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 1);
    }
  }
}

// The history is appended to, never rewritten: a new line goes after what
// the file held, made when it is missing.
TEST(WorkingFiles, TheHistoryIsAppendedToAndNeverRewritten) {
  DownloadFixture t;
  FileSystem& files = t.sim.host.fs;
  EXPECT_EQ(files.appendWorkingFile(t.folder, "history.jsonl", "{\"a\":1}\n"), "");
  EXPECT_EQ(files.appendWorkingFile(t.folder, "history.jsonl", "{\"b\":2}\n"), "");
  EXPECT_EQ(ReadFile(t.folder + "/history.jsonl"), "{\"a\":1}\n{\"b\":2}\n");
  // A hard link to the history is the same file and sees the new line: the
  // file is written in place, never replaced by a new one.
  fs::create_hard_link(t.folder + "/history.jsonl", t.folder + "/history-copy.jsonl");
  EXPECT_EQ(files.appendWorkingFile(t.folder, "history.jsonl", "{\"c\":3}\n"), "");
  EXPECT_EQ(ReadFile(t.folder + "/history-copy.jsonl"), "{\"a\":1}\n{\"b\":2}\n{\"c\":3}\n");
}

// A folder on the way to a working file that is a link to a folder outside
// (or a FIFO, a device) is never entered: nothing is made or removed there.
TEST(WorkingFiles, AFolderOnTheWayIsNeverALink) {
  for (OddKind kind : {OddKind::Fifo, OddKind::Symlink, OddKind::Device}) {
    SCOPED_TRACE(OddName(kind));
    DownloadFixture t;
    testsupport::TempFolder outside("outside");
    WriteFile(outside / "scaler_image.bin", kPrecious);
    const std::string run = t.folder + "/upgrader-run-Ab12Cd";
    if (!MakeOdd(kind, run, outside.path())) {
      ASSERT_NE(::geteuid(), 0u) << "root makes devices";
      continue;
    }
    FileSystem& files = t.sim.host.fs;
    EXPECT_NE(files.writeWorkingFile(t.folder, "upgrader-run-Ab12Cd/scaler_image.bin", "x"), "");
    EXPECT_NE(files.readWorkingFile(t.folder, "upgrader-run-Ab12Cd/scaler_image.bin", 100, false).result,
              FileRead::Result::Read);
    EXPECT_NE(files.removeRunFolder(t.folder, "upgrader-run-Ab12Cd"), "");
    EXPECT_NE(files.removeWorkingFile(t.folder, "upgrader-run-Ab12Cd/scaler_image.bin"), "");
    EXPECT_TRUE(StillThere(kind, run, outside.path()));
    EXPECT_EQ(ReadFile(outside / "scaler_image.bin"), kPrecious);
  }
}

// Emptying a run folder removes a link inside it, never the link's target.
TEST(WorkingFiles, ARunFolderIsRemovedWithoutReachingOutside) {
  DownloadFixture t;
  testsupport::TempFolder outside("outside");
  WriteFile(outside / "keep.bin", kPrecious);
  const std::string run = t.folder + "/upgrader-run-Ab12Cd";
  fs::create_directories(run + "/deeper");
  fs::create_directory_symlink(outside.path(), run + "/deeper/to-outside");
  fs::create_symlink(outside / "keep.bin", run + "/scaler_image.bin");
  EXPECT_EQ(t.sim.host.fs.removeRunFolder(t.folder, "upgrader-run-Ab12Cd"), "");
  EXPECT_FALSE(fs::exists(fs::symlink_status(run)));
  EXPECT_EQ(ReadFile(outside / "keep.bin"), kPrecious);
}

}  // namespace
}  // namespace upg::testing_support
