// ReadListFile over real temporary files: tags, line ends, size bounds,
// checksums, missing files, and what is published after each outcome.
#include <gtest/gtest.h>

#include <sstream>

#include "upgrader/package/package.h"
#include "upgrader/shell/app.h"
#include "upgrader/common/file_helpers.h"
#include "upgrader/common/messages.h"
#include "upgrader/common/platform.h"
#include "upgrader/common/sha256.h"
#include "upgrader/testing/sim_host.h"
#include "list_fixture.h"

namespace upg {
namespace {

using testfix::BytesWithSum;
using testfix::TempDir;
using testfix::WriteImage;
using testfix::WriteText;

constexpr const char* kNotValid = upg::kListNotValid;

struct Image {
  std::string name;
  uint64_t size;
  int64_t sum = 0;
};

enum class Published { Old, New };

struct Case {
  const char* name;
  std::string list;  // content of list.txt
  std::vector<Image> images;
  bool ok;
  std::string message;  // empty: no message box
  Published up, scaler;
  std::string listName = "list.txt";  // where the list is read from
};

const std::vector<Image> kGood = {{"up.bin", 262144}, {"sc.bin", 2500000}};
const std::string kLines = "[uP]up.bin\r\n[SCALER]sc.bin\r\n[CHECKSUM1]0000\r\n[CHECKSUM2]0000\r\n";

std::vector<Image> With(std::vector<Image> v, Image changed) {
  for (auto& i : v)
    if (i.name == changed.name) i = changed;
  return v;
}

// A case's package in `d`: its images, list.txt, and a folder "dir".
void WritePackage(const TempDir& d, const std::string& list, const std::vector<Image>& images) {
  for (const auto& img : images) WriteImage(d / img.name, img.size, BytesWithSum(img.sum));
  WriteText(d / "list.txt", list);
  std::filesystem::create_directory(d / "dir");
}

TEST(ReadListFile, TableOfLists) {
  const Case cases[] = {
      {"plain", kLines, kGood, true, "", Published::New, Published::New},
      {"any order, comments, blank lines, spaces around lines, no final line end",
       "; upgrade list\r\n  [CHECKSUM2]0000  \r\n\r\n[SCALER]sc.bin\r\nnotes [uP]x\r\n [uP]up.bin\r\n"
       "[CHECKSUM1]0000",
       kGood, true, "", Published::New, Published::New},
      {"lone CR line ends", "[uP]up.bin\r[SCALER]sc.bin\r[CHECKSUM1]0000\r[CHECKSUM2]0000\r", kGood,
       true, "", Published::New, Published::New},
      {"blank after the tag", "[uP] up.bin\r\n[SCALER]sc.bin\r\n[CHECKSUM1]0000\r\n[CHECKSUM2]0000\r\n",
       kGood, false, NotFoundMessage("File not found"), Published::Old, Published::Old},
      {"tag in another case", "[UP]up.bin\r\n[SCALER]sc.bin\r\n[CHECKSUM1]0000\r\n[CHECKSUM2]0000\r\n",
       kGood, false, kNotValid, Published::Old, Published::Old},
      {"tag after a tab", "\t[uP]up.bin\r\n[SCALER]sc.bin\r\n[CHECKSUM1]0000\r\n[CHECKSUM2]0000\r\n",
       kGood, false, kNotValid, Published::Old, Published::Old},
      {"second of two uP lines counts", "[uP]gone.bin\r\n" + kLines, kGood, true, "", Published::New,
       Published::New},
      {"second of two uP lines is missing", kLines + "[uP]gone.bin\r\n", kGood, false,
       NotFoundMessage("File not found"), Published::Old, Published::Old},
      {"LF line ends only", "[uP]up.bin\n[SCALER]sc.bin\n[CHECKSUM1]0000\n[CHECKSUM2]0000\n", kGood,
       false, kNotValid, Published::Old, Published::Old},
      {"uP 262143 bytes", kLines, With(kGood, {"up.bin", 262143}), false,
       upg::kUpSizeIncorrect, Published::Old, Published::Old},
      {"uP 262145 bytes", kLines, With(kGood, {"up.bin", 262145}), false,
       upg::kUpSizeIncorrect, Published::Old, Published::Old},
      {"scaler 2499999 bytes", kLines, With(kGood, {"sc.bin", 2499999}), false,
       upg::kScalerSizeIncorrect, Published::New, Published::Old},
      {"scaler 4800000 bytes", kLines, With(kGood, {"sc.bin", 4800000}), true, "", Published::New,
       Published::New},
      {"scaler 4800001 bytes", kLines, With(kGood, {"sc.bin", 4800001}), false,
       upg::kScalerSizeIncorrect, Published::New, Published::Old},
      {"no CHECKSUM1", "[uP]up.bin\r\n[SCALER]sc.bin\r\n[CHECKSUM2]0000\r\n", kGood, false, kNotValid,
       Published::New, Published::Old},
      {"no CHECKSUM2", "[uP]up.bin\r\n[SCALER]sc.bin\r\n[CHECKSUM1]0000\r\n", kGood, false, kNotValid,
       Published::New, Published::New},
      {"no SCALER", "[uP]up.bin\r\n[CHECKSUM1]0000\r\n[CHECKSUM2]0000\r\n", kGood, false, kNotValid,
       Published::Old, Published::Old},
      {"uP checksum mismatch", "[uP]up.bin\r\n[SCALER]sc.bin\r\n[CHECKSUM1]0001\r\n[CHECKSUM2]0000\r\n",
       kGood, false, kNotValid, Published::New, Published::Old},
      {"scaler checksum mismatch",
       "[uP]up.bin\r\n[SCALER]sc.bin\r\n[CHECKSUM1]0000\r\n[CHECKSUM2]FFFF\r\n", kGood, false, kNotValid,
       Published::New, Published::New},
      {"checksum letters in lower case",
       "[uP]up.bin\r\n[SCALER]sc.bin\r\n[CHECKSUM1]abcd\r\n[CHECKSUM2]00ff\r\n",
       {{"up.bin", 262144, 0x1ABCD}, {"sc.bin", 2500000, 0xFF}}, true, "", Published::New,
       Published::New},
      {"three digits never match",
       "[uP]up.bin\r\n[SCALER]sc.bin\r\n[CHECKSUM1]ABC\r\n[CHECKSUM2]0000\r\n",
       {{"up.bin", 262144, 0x10ABC}, {"sc.bin", 2500000}}, false, kNotValid, Published::New,
       Published::Old},
      {"four digits with the leading zero",
       "[uP]up.bin\r\n[SCALER]sc.bin\r\n[CHECKSUM1]0ABC\r\n[CHECKSUM2]0000\r\n",
       {{"up.bin", 262144, 0x10ABC}, {"sc.bin", 2500000}}, true, "", Published::New, Published::New},
      {"five digits never match",
       "[uP]up.bin\r\n[SCALER]sc.bin\r\n[CHECKSUM1]00000\r\n[CHECKSUM2]0000\r\n", kGood, false,
       kNotValid, Published::New, Published::Old},
      {"a sum below 4096 validates",
       "[uP]up.bin\r\n[SCALER]sc.bin\r\n[CHECKSUM1]0FFF\r\n[CHECKSUM2]0001\r\n",
       {{"up.bin", 262144, 0xFFF}, {"sc.bin", 2500000, 1}}, true, "", Published::New, Published::New},
      {"a sum below 4096 that differs is refused with the message",
       "[uP]up.bin\r\n[SCALER]sc.bin\r\n[CHECKSUM1]FFF\r\n[CHECKSUM2]0001\r\n",
       {{"up.bin", 262144, 0xFFF}, {"sc.bin", 2500000, 1}}, false, kNotValid, Published::New,
       Published::Old},
      {"missing scaler image", kLines, {{"up.bin", 262144}}, false, NotFoundMessage("File not found"),
       Published::New, Published::Old},
      {"image in a missing folder",
       "[uP]sub/up.bin\r\n[SCALER]sc.bin\r\n[CHECKSUM1]0000\r\n[CHECKSUM2]0000\r\n", kGood, false,
       NotFoundMessage("Path not found"), Published::Old, Published::Old},
      {"image in a subfolder",
       "[uP]sub/up.bin\r\n[SCALER]sc.bin\r\n[CHECKSUM1]0000\r\n[CHECKSUM2]0000\r\n",
       {{"sub/up.bin", 262144}, {"sc.bin", 2500000}}, true, "", Published::New, Published::New},
      {"list file missing", kLines, kGood, false, NotFoundMessage("File not found"), Published::Old,
       Published::Old, "other.txt"},
      {"list in a missing folder", kLines, kGood, false, NotFoundMessage("Path not found"), Published::Old,
       Published::Old, "nowhere/list.txt"},
      {"NUL bytes in the list", std::string("[uP]up.bin\r\n\0\0\0\r\n", 17) + kLines, kGood, false,
       kNotValid, Published::Old, Published::Old},
      {"an endless line", "[uP]up.bin" + std::string(100000, 'x'), kGood, false, kNotValid,
       Published::Old, Published::Old},
      {"a folder as the list", kLines, kGood, false, "", Published::Old, Published::Old, "dir"},
      {"a folder as the uP image", "[uP]dir\r\n[SCALER]sc.bin\r\n[CHECKSUM1]0000\r\n[CHECKSUM2]0000\r\n",
       kGood, false, "", Published::Old, Published::Old},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    WritePackage(d, c.list, c.images);

    simhost::SimHost sim;
    App app(sim.host);
    app.gUPFile = "old-up";
    app.gUPSize = 1;
    app.form2.lblSize.caption = "old";
    app.gScalerFile = "old-sc";
    app.gScalerSize = 2;
    app.form2.cmdUpgradeSW.enabled = true;

    app.ReadListFile(d / c.listName);

    EXPECT_EQ(app.form2.ListFileOK, c.ok);
    EXPECT_EQ(app.form2.cmdUpgradeSW.enabled, c.ok);  // never enabled here, disabled on failure
    if (c.message.empty()) {
      EXPECT_TRUE(sim.messages.shown.empty());
    } else {
      ASSERT_EQ(sim.messages.shown.size(), 1u);
      EXPECT_EQ(sim.messages.shown[0].text, c.message);
      EXPECT_EQ(sim.messages.shown[0].icon, MsgIcon::Error);
      EXPECT_EQ(sim.messages.shown[0].title, "Firmware Upgrade Tool");
      EXPECT_EQ(app.form2.StatusBar1.simpleText, c.message);
    }
    if (c.up == Published::New) {
      const std::string upName = c.images.front().name;
      EXPECT_EQ(app.gUPFile, d / upName);
      EXPECT_EQ(app.gUPSize, 262144.0);
      EXPECT_EQ(app.form2.lblSize.caption, "262144");
    } else {
      EXPECT_EQ(app.gUPFile, "old-up");
      EXPECT_EQ(app.gUPSize, 1.0);
      EXPECT_EQ(app.form2.lblSize.caption, "old");
    }
    if (c.scaler == Published::New) {
      EXPECT_EQ(app.gScalerFile, d / "sc.bin");
      EXPECT_EQ(app.gScalerSize, static_cast<double>(std::filesystem::file_size(d / "sc.bin")));
    } else {
      EXPECT_EQ(app.gScalerFile, "old-sc");
      EXPECT_EQ(app.gScalerSize, 2.0);
    }
    EXPECT_TRUE(sim.serial.written().empty());
  }
}

// Beside the message, never in it: what in the list or its files failed.
// "<d>" in a detail stands for the list's folder.
TEST(ReadListFile, TheDetailNamesWhatFailed) {
  struct DetailCase {
    const char* name;
    std::string list;
    std::vector<Image> images;
    std::string message;
    std::string detail;
  };
  const DetailCase cases[] = {
      {"no SCALER line", "[uP]up.bin\r\n[CHECKSUM1]0000\r\n[CHECKSUM2]0000\r\n", kGood, kNotValid,
       "The list has no [SCALER] line (tags are matched exactly, case included)."},
      {"uP tag in capitals", "[UP]up.bin\r\n[SCALER]sc.bin\r\n", kGood, kNotValid,
       "The list has no [uP] line (tags are matched exactly, case included)."},
      {"no CHECKSUM2", "[uP]up.bin\r\n[SCALER]sc.bin\r\n[CHECKSUM1]0000\r\n", kGood, kNotValid,
       "The list has no [CHECKSUM2] line (tags are matched exactly, case included)."},
      {"uP checksum differs", "[uP]up.bin\r\n[SCALER]sc.bin\r\n[CHECKSUM1]0abd\r\n[CHECKSUM2]0000\r\n",
       {{"up.bin", 262144, 0x10ABC}, {"sc.bin", 2500000}}, kNotValid,
       "<d>/up.bin sums to 0ABC; the list's [CHECKSUM1] says \"0abd\"."},
      {"scaler checksum differs",
       "[uP]up.bin\r\n[SCALER]sc.bin\r\n[CHECKSUM1]0000\r\n[CHECKSUM2]FFFF\r\n", kGood, kNotValid,
       "<d>/sc.bin sums to 0000; the list's [CHECKSUM2] says \"FFFF\"."},
      {"line too long", "[uP]up.bin\r\n[SCALER]" + std::string(9000, 'x') + "\r\n", kGood, kNotValid,
       "Line 2 of the list is longer than 8192 characters."},
      {"NUL byte", std::string("[uP]up.bin\r\n\r\nab\0\r\n", 18), kGood, kNotValid,
       "Line 3 of the list holds a NUL byte: it is not a text file."},
      {"uP image too short", kLines, With(kGood, {"up.bin", 262143}), upg::kUpSizeIncorrect,
       "<d>/up.bin holds 262143 bytes; it must hold exactly 262144."},
      {"scaler too large", kLines, With(kGood, {"sc.bin", 4800001}),
       upg::kScalerSizeIncorrect,
       "<d>/sc.bin holds 4800001 bytes; it must hold 2500000 to 4800000."},
      {"image missing", kLines, {{"up.bin", 262144}}, NotFoundMessage("File not found"),
       "Looked for \"sc.bin\" in <d>."},
      {"image's folder missing", "[uP]sub/up.bin\r\n[SCALER]sc.bin\r\n", kGood,
       NotFoundMessage("Path not found"), "Looked for \"up.bin\" in <d>/sub, and that folder does not exist."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    WritePackage(d, c.list, c.images);
    simhost::SimHost sim;
    App app(sim.host);
    app.ReadListFile(d / "list.txt");

    std::string detail = c.detail;
    for (size_t at; (at = detail.find("<d>")) != std::string::npos;) detail.replace(at, 3, d.path());
    ASSERT_EQ(sim.messages.shown.size(), 1u);
    EXPECT_EQ(sim.messages.shown[0].text, c.message);
    EXPECT_EQ(sim.messages.shown[0].detail, detail);
    EXPECT_EQ(app.form2.StatusBar1.simpleText, c.message);
    EXPECT_FALSE(app.form2.ListFileOK);
  }
}

TEST(ReadListFile, AHugeListIsRefusedUnreadAndLeftAlone) {
  TempDir d;
  testfix::ValidList(d);
  // 100 MB of which only the start holds the tags; sparse on disk.
  WriteImage(d / "big.txt", 100'000'000, std::vector<uint8_t>(kLines.begin(), kLines.end()));
  const auto before = std::filesystem::last_write_time(d / "big.txt");
  simhost::SimHost sim;
  App app(sim.host);
  app.ReadListFile(d / "big.txt");
  EXPECT_FALSE(app.form2.ListFileOK);
  EXPECT_EQ(sim.messages.texts(), std::vector<std::string>{kNotValid});
  ASSERT_EQ(sim.messages.shown.size(), 1u);
  EXPECT_EQ(sim.messages.shown[0].detail,
            d / "big.txt" + " holds 100000000 bytes; a list holds at most 1048576.");
  EXPECT_EQ(std::filesystem::file_size(d / "big.txt"), 100'000'000u);
  EXPECT_EQ(std::filesystem::last_write_time(d / "big.txt"), before);
}

TEST(ReadListFile, TheListFolderComesFromThePathWithoutItsEdgeSpaces) {
  // A path handed over with blanks around it still finds its images.
  TempDir d;
  const std::string list = testfix::ValidList(d);
  simhost::SimHost sim;
  App app(sim.host);
  std::filesystem::rename(list, d / " list.txt ");
  app.ReadListFile(d.path() + "/ list.txt ");
  EXPECT_TRUE(app.form2.ListFileOK);
  EXPECT_EQ(app.gUPFile, d / "up.bin");
}

TEST(ReadListFile, BackslashesOfAListMadeOnWindowsAreFolderSeparators) {
  // "[uP]images\\main.bin" names images/main.bin below the list's folder.
  TempDir d;
  WriteImage(d / "images/QM2640.bin", 262144);
  WriteImage(d / "images/scaler/sc.bin", 2500000);
  WriteText(d / "list.txt",
            "[uP]images\\QM2640.bin\r\n[SCALER]images\\scaler\\sc.bin\r\n"
            "[CHECKSUM1]0000\r\n[CHECKSUM2]0000\r\n");
  simhost::SimHost sim;
  App app(sim.host);
  app.ReadListFile(d / "list.txt");
  if (kPathSeparator == '\\') GTEST_SKIP() << "backslashes are the separator here anyway";
  EXPECT_TRUE(app.form2.ListFileOK);
  EXPECT_TRUE(sim.messages.texts().empty());
  EXPECT_EQ(app.gUPFile, d / "images/QM2640.bin");
  EXPECT_EQ(app.gScalerFile, d / "images/scaler/sc.bin");
  EXPECT_EQ(app.validatedScaler.size, 2500000u);
}

// A scaler image named scaler?.bin beside larger decoys that the name, read
// as a pattern, would match. Where the directory search takes names
// literally, the list validates that very file, and the path the burn gets
// is built from it; where the search takes wildcards, the list is refused.
TEST(ReadListFile, AnImageNameWithWildcardCharactersIsThatFileOrRefused) {
  TempDir d;
  for (const char* decoy : {"scalerA.bin", "scalerX.bin", "scaler_.bin", "scalerz.bin"})
    WriteImage(d / decoy, 3'000'000, BytesWithSum(0x1234));
  WriteImage(d / "up.bin", 262144);
  WriteImage(d / "scaler?.bin", 2500000, BytesWithSum(0x0ABC));
  WriteText(d / "list.txt", "[uP]up.bin\r\n[SCALER]scaler?.bin\r\n[CHECKSUM1]0000\r\n[CHECKSUM2]0ABC\r\n");

  simhost::SimHost sim;
  App app(sim.host);
  app.gScalerFile = "old-sc";
  app.ReadListFile(d / "list.txt");

  if (kLookupTakesWildcards) {
    EXPECT_FALSE(app.form2.ListFileOK);
    EXPECT_EQ(sim.messages.texts(), std::vector<std::string>{kNotValid});
    EXPECT_EQ(app.gScalerFile, "old-sc");
    return;
  }
  EXPECT_TRUE(app.form2.ListFileOK);
  EXPECT_TRUE(sim.messages.shown.empty());
  EXPECT_EQ(app.gScalerFile, d / "scaler?.bin");
  EXPECT_EQ(app.gScalerSize, 2500000.0);
  // The short form that the tool is given names the validated file.
  const std::string burned = GetShortNameFromLongName(sim.host.fs, app.gScalerFile);
  EXPECT_EQ(burned, d / "scaler?.bin");
  EXPECT_EQ(std::filesystem::file_size(burned), 2500000u);
  EXPECT_EQ(ByteSum(sim.host.fs.readFile(burned, 2500000).bytes), 0x0ABC);
}

// The list's text given from memory is validated exactly as the same text
// read from the file: same result, message and published values.
TEST(ReadListFile, AListTextFromMemoryValidatesAsTheFile) {
  struct Case {
    const char* name;
    std::string list;
    bool ok;
  };
  const Case cases[] = {
      {"plain", kLines, true},
      {"lone CR line ends", "[uP]up.bin\r[SCALER]sc.bin\r[CHECKSUM1]0000\r[CHECKSUM2]0000", true},
      {"LF line ends only", "[uP]up.bin\n[SCALER]sc.bin\n[CHECKSUM1]0000\n[CHECKSUM2]0000\n", false},
      {"scaler checksum mismatch", "[uP]up.bin\r\n[SCALER]sc.bin\r\n[CHECKSUM1]0000\r\n[CHECKSUM2]0001\r\n",
       false},
      {"missing image", "[uP]gone.bin\r\n[SCALER]sc.bin\r\n[CHECKSUM1]0000\r\n[CHECKSUM2]0000\r\n", false},
      {"NUL byte", std::string("[uP]up.bin\r\n\0\r\n", 15) + kLines, false},
      {"an endless line", "[uP]up.bin" + std::string(kMaxListLineChars + 1, 'x'), false},
  };
  TempDir d;
  WriteImage(d / "up.bin", 262144);
  WriteImage(d / "sc.bin", 2500000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(d / "list.txt", c.list);
    simhost::SimHost fromFile, fromMemory;
    App a(fromFile.host), b(fromMemory.host);
    a.form2.cmdUpgradeSW.enabled = b.form2.cmdUpgradeSW.enabled = true;
    a.ReadListFile(d / "list.txt");
    std::istringstream text(c.list);
    b.ReadListFile(d / "list.txt", text);
    EXPECT_EQ(a.form2.ListFileOK, c.ok);
    EXPECT_EQ(b.form2.ListFileOK, c.ok);
    EXPECT_EQ(b.form2.cmdUpgradeSW.enabled, a.form2.cmdUpgradeSW.enabled);
    EXPECT_EQ(fromMemory.messages.texts(), fromFile.messages.texts());
    EXPECT_EQ(b.gUPFile, a.gUPFile);
    EXPECT_EQ(b.gUPSize, a.gUPSize);
    EXPECT_EQ(b.form2.lblSize.caption, a.form2.lblSize.caption);
    EXPECT_EQ(b.gScalerFile, a.gScalerFile);
    EXPECT_EQ(b.gScalerSize, a.gScalerSize);
  }
}

TEST(ReadListFile, AListTextFromMemoryNeedsNoListFile) {
  // Only the folder of the path counts; no file stands at it.
  TempDir d;
  WriteImage(d / "up.bin", 262144);
  WriteImage(d / "sc.bin", 2500000);
  simhost::SimHost sim;
  App app(sim.host);
  std::istringstream text(kLines);
  app.ReadListFile(d / "absent.txt", text);
  EXPECT_TRUE(app.form2.ListFileOK);
  EXPECT_TRUE(sim.messages.shown.empty());
  EXPECT_EQ(app.gScalerFile, d / "sc.bin");
}

// The image names are turned into paths by the host before anything else
// is done with them: a host whose list text is in another encoding than
// its paths (Windows: the system code page against UTF-8) finds the files
// under the converted names, and the published paths are those.
TEST(ReadListFile, TheImageNamesBecomePathsThroughTheHost) {
  // A stand-in for the system code page: byte 0xC4 is "\u00C4" (A with
  // two dots), everything else stands for itself.
  struct Latin1Names : simhost::FileSystemProxy {
    std::string pathFromListText(const std::string& text) override {
      std::string out;
      for (char c : text) out += c == '\xC4' ? std::string("\u00C4") : std::string(1, c);
      return out;
    }
  };
  TempDir d;
  WriteImage(d / "QM2640 \u00C4.bin", 262144);
  WriteImage(d / "sc \u00C4.bin", 2500000);
  WriteText(d / "list.txt",
            "[uP]QM2640 \xC4.bin\r\n[SCALER]sc \xC4.bin\r\n[CHECKSUM1]0000\r\n[CHECKSUM2]0000\r\n");
  simhost::SimHost sim;
  Latin1Names names;
  names.target = &sim.memFs;
#ifdef UPG_SIM_HAVE_POSIX_FS
  names.target = &sim.posixFs;
#endif
  sim.setFileSystem(names);
  App app(sim.host);
  app.ReadListFile(d / "list.txt");
  EXPECT_TRUE(app.form2.ListFileOK);
  EXPECT_TRUE(sim.messages.shown.empty());
  EXPECT_EQ(app.gUPFile, d / "QM2640 \u00C4.bin");
  EXPECT_EQ(app.gScalerFile, d / "sc \u00C4.bin");
  EXPECT_EQ(app.validatedScaler.size, 2500000u);
}

// The check on its own, over nothing but the file system (as the fleet
// runs it): how far it got, with the images it read and the model the uP
// image is for, whether or not the list passed.
TEST(ValidateList, ReturnsWhatItFound) {
  struct VCase {
    const char* name;
    std::string list;
    std::vector<Image> images;
    bool ok;
    std::string error;
    bool upRead, scalerRead;  // each image passed its size test and is returned
    std::string model;
    std::string listName = "list.txt";
  };
  const std::string lines2640 =
      "[uP]fw/2660/up2640.bin\r\n[SCALER]sc.bin\r\n[CHECKSUM1]0000\r\n[CHECKSUM2]0000\r\n";
  const std::vector<Image> good2640 = {{"fw/2660/up2640.bin", 262144}, {"sc.bin", 2500000}};
  const VCase cases[] = {
      {"valid, the first known model in the path", lines2640, good2640, true, "", true, true, "2640"},
      {"valid, named for no model", kLines, kGood, true, "", true, true, ""},
      {"scaler too small", lines2640, With(good2640, {"sc.bin", 2499999}), false,
       kScalerSizeIncorrect, true, false, "2640"},
      {"uP checksum wrong", "[uP]up5480.bin\r\n[SCALER]sc.bin\r\n[CHECKSUM1]0001\r\n[CHECKSUM2]0000\r\n",
       {{"up5480.bin", 262144}, {"sc.bin", 2500000}}, false, kListNotValid, true, false, "5480"},
      {"scaler checksum wrong", "[uP]up.bin\r\n[SCALER]sc.bin\r\n[CHECKSUM1]0000\r\n[CHECKSUM2]0001\r\n",
       kGood, false, kListNotValid, true, true, ""},
      {"uP too big", lines2640, With(good2640, {"fw/2660/up2640.bin", 262145}), false, kUpSizeIncorrect,
       false, false, ""},
      {"uP missing", kLines, {{"sc.bin", 2500000}}, false, NotFoundMessage("File not found"), false,
       false, ""},
      {"a folder as the list: no message", kLines, kGood, false, "", false, false, "", "dir"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    WritePackage(d, c.list, c.images);
    simhost::SimHost sim;

    const ListValidation r = ValidateList(d / c.listName, sim.host.fs);

    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.detail.empty(), c.error.empty());
    EXPECT_EQ(r.model, c.model);
    const std::pair<const ValidatedImage*, const Image*> read[] = {
        {&r.images.up, c.upRead ? &c.images.front() : nullptr},
        {&r.images.scaler, c.scalerRead ? &c.images.back() : nullptr}};
    for (const auto& [got, want] : read) {
      if (!want) {
        EXPECT_TRUE(got->path.empty()) << got->path;
        continue;
      }
      EXPECT_EQ(got->path, d / want->name);
      EXPECT_EQ(got->size, want->size);
      EXPECT_EQ(got->digest, Sha256(testfix::ReadText(d / want->name)));
    }
    EXPECT_TRUE(sim.messages.shown.empty()) << "the check itself shows nothing";
  }
}

TEST(Checksum, FourUpperCaseDigitsOfTheLow16Bits) {
  struct Case {
    int64_t sum;
    const char* value;
    bool match;
  };
  const Case cases[] = {
      {0, "0000", true},          {0, "0", false},          {0x1ABCD, "ABCD", true},
      {0x1ABCD, "abcd", true},    {0x1ABCD, "1ABCD", false}, {0x0ABC, "ABC", false},
      {0x0ABC, "0abc", true},     {255, "00FF", true},      {255, "FF", false},
      {1224000000, "C200", true}, {0xFFFF, "FFFF", true},   {0x10000, "0000", true},
      {0x1234, " 1234", false},   {0x1234, "1234 ", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ChecksumMatches(c.sum, c.value), c.match) << c.sum << " vs '" << c.value << "'";
}

}  // namespace
}  // namespace upg
