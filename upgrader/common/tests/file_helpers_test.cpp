#include "upgrader/common/file_helpers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/first_match.h"
#include "tests/support/temp_folder.h"
#include "upgrader/posix/posix_file_system.h"
#include "upgrader/testing/sim_host.h"

namespace upg {
namespace {

namespace fs = std::filesystem;
using testsupport::FirstMatch;

// A temporary tree:
//   <root>/My Upgrades/{scaler image.bin, list.txt, notes.TXT, .hidden.txt, a[1].txt, sub/, pipe}
//   <root>/dangling -> missing
class FileHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    up_ = root_ + "/My Upgrades";
    fs::create_directories(up_ + "/sub");
    for (const char* f : {"scaler image.bin", "list.txt", "notes.TXT", ".hidden.txt", "a[1].txt"})
      std::ofstream(up_ + "/" + f) << "x";
    ASSERT_EQ(mkfifo((up_ + "/pipe").c_str(), 0600), 0);
    fs::create_symlink(root_ + "/missing", root_ + "/dangling");
  }

  PosixFileSystem posix_;
  testsupport::TempFolder temp_{"file-helpers-test"};
  std::string root_ = temp_.path().string();
  std::string up_;
};

TEST_F(FileHelpersTest, FileExistsFindsNormalFilesOnly) {
  struct Case {
    std::string path;
    bool expected;
  };
  const Case cases[] = {
      {up_ + "/list.txt", true},
      {up_ + "/scaler image.bin", true},
      {up_ + "/*.txt", false},       // * and ? are no wildcards on Linux:
      {up_ + "/list.tx?", false},    // no file has these names
      {up_ + "/*", false},
      {up_ + "/LIST.TXT", false},    // names compare exactly on Linux
      {up_ + "/a[1].txt", true},     // brackets stand for themselves
      {up_ + "/a[1].*", false},
      {up_ + "/[a]*", false},
      {up_ + "/sub", false},         // a folder
      {up_ + "/su?", false},         // only a folder matches
      {up_ + "/.hidden.txt", false}, // hidden
      {up_ + "/.h*", false},
      {up_ + "/pipe", false},        // not a regular file
      {up_ + "/missing.txt", false},
      {up_ + "/*.exe", false},
      {up_ + "/", false},            // ends in the separator
      {up_, false},
      {root_ + "/nothere/list.txt", false},
      {up_ + "/list.txt/x", false},  // a file used as a folder
      {root_ + "/dangling", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(FileExists(posix_, c.path), c.expected) << c.path;

  // A relative path is looked up from the current directory.
  std::string cwd = fs::current_path();
  fs::current_path(up_);
  EXPECT_TRUE(FileExists(posix_, "list.txt"));
  EXPECT_TRUE(FileExists(posix_, "sub/../list.txt"));
  fs::current_path(cwd);
}

// Names holding * and ? beside decoys that these characters, read as
// wildcards, would match: folders pkgA..pkgZ beside pkg?, and files
// scalerA.bin..scalerZ.bin beside scaler?.bin in each. A search that took
// the names as patterns would find a decoy, as one comes first in the
// directory's order (checked).
class LiteralNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (char c = 'A'; c <= 'Z'; ++c) MakePackage(root_ + "/pkg" + c, "decoy");
    MakePackage(root_ + "/pkg?", "listed");
    pkg_ = root_ + "/pkg?";
    listed_ = pkg_ + "/scaler?.bin";
  }

  static void MakePackage(const std::string& folder, const std::string& text) {
    fs::create_directories(folder);
    for (char c = 'A'; c <= 'Z'; ++c) std::ofstream(folder + "/scaler" + c + ".bin") << "decoy";
    std::ofstream(folder + "/scaler?.bin") << text;
  }

  PosixFileSystem posix_;
  testsupport::TempFolder temp_{"literal-names-test"};
  std::string root_ = temp_.path().string();
  std::string pkg_, listed_;
};

TEST_F(LiteralNamesTest, EveryCharacterOfANameStandsForItself) {
  ASSERT_NE(FirstMatch(root_, "pkg?"), "pkg?") << "a decoy folder must come first";
  ASSERT_NE(FirstMatch(pkg_, "scaler?.bin"), "scaler?.bin") << "a decoy file must come first";

  std::vector<DirEntry> found = posix_.find(listed_);
  EXPECT_EQ(found.size(), 1u);
  if (!found.empty()) {
    EXPECT_EQ(found[0].name, "scaler?.bin");
  }
  EXPECT_EQ(GetItemShortName(posix_, listed_), "scaler?.bin");

  struct Case {
    std::string path;
    bool exists;
    std::string shortForm;
  };
  const Case cases[] = {
      {listed_, true, listed_},                             // the listed file itself
      {pkg_ + "/scaler*.bin", false, ""},                   // only decoys would match
      {pkg_ + "/*", false, ""},
      {pkg_ + "/scaler?.bi?", false, ""},
      {root_ + "/pkg*/scaler?.bin", false, ""},             // a folder element too
      {root_ + "/pkgA/scaler?.bin", true, root_ + "/pkgA/scaler?.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FileExists(posix_, c.path), c.exists);
    const std::string shortForm = GetShortNameFromLongName(posix_, c.path);
    EXPECT_EQ(shortForm, c.shortForm);
  }
  // What the short form names is the listed file, not a decoy.
  std::ifstream in(GetShortNameFromLongName(posix_, listed_));
  std::string text;
  in >> text;
  EXPECT_EQ(text, "listed");
}

TEST(FileHelpers, NamesThatASearchWithWildcardsReadsAsPatterns) {
  struct Case {
    std::string name;
    bool takesWildcards, pattern;
  };
  const Case cases[] = {
      {"scaler.bin", true, false},  {"scaler?.bin", true, true},  {"*.bin", true, true},
      {"sub\\a*b.bin", true, true}, {"a<b.bin", true, true},      {"a>b", true, true},
      {"a\"b", true, true},          {"a[1].bin", true, false},    {"", true, false},
      {"scaler?.bin", false, false}, {"*.bin", false, false},      {"a<b\"c>", false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TakenAsPattern(c.name, c.takesWildcards), c.pattern)
        << c.name << (c.takesWildcards ? " (search with wildcards)" : " (literal search)");
}

TEST(FileHelpers, GetPartBefore) {
  struct Case {
    std::string text, sep, expected;
  };
  const Case cases[] = {
      {"abc/def/ghi", "/", "abc"}, {"/abc", "/", ""},   {"abc", "/", "abc"},
      {"", "/", ""},               {"aXbxc", "x", "aXb"}, {"a::b", "::", "a"},
  };
  for (const Case& c : cases) EXPECT_EQ(GetPartBefore(c.text, c.sep), c.expected) << c.text;
}

TEST_F(FileHelpersTest, ShortFormOfRealPaths) {
  struct Case {
    std::string path, expected;
  };
  const Case cases[] = {
      {up_ + "/scaler image.bin", up_ + "/scaler image.bin"},  // no short names: blanks stay
      {up_ + "/", up_},                                        // trailing separator dropped
      {up_ + "/sub", up_ + "/sub"},                            // folders are items too
      {up_ + "/.hidden.txt", up_ + "/.hidden.txt"},            // and hidden entries
      {up_ + "/*.bin", ""},                                    // no wildcard picks a match
      {up_ + "//list.txt", ""},                                // an empty element
      {"//" + root_.substr(1), ""},
      {up_ + "/missing", ""},
      {root_ + "/nothere/list.txt", ""},
      {"/", ""},  // the loop does not run; the root's separator is dropped
      {"no-separator", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(GetShortNameFromLongName(posix_, c.path), c.expected) << c.path;
}

// A directory search that knows short names, as a Windows file system has.
// Only the directory search matters here.
class ShortNameFs : public simhost::MemFileSystem {
 public:
  std::map<std::string, DirEntry> entries;  // full path -> entry
  std::vector<std::string> asked;
  std::vector<DirEntry> find(const std::string& pattern) override {
    asked.push_back(pattern);
    auto it = entries.find(pattern);
    if (it == entries.end()) return {};
    return {it->second};
  }
  std::string removeFile(const std::string&) override { return "not supported here"; }
  std::string writeProblem(const std::string&) override { return "not supported here"; }
  std::optional<uint64_t> freeBytes(const std::string&) override { return std::nullopt; }
  std::string readProblem(const std::string&) override { return "not supported here"; }
  std::string runProblem(const std::string&) override { return "not supported here"; }
};

TEST(FileHelpers, EveryElementIsLookedUpUnderTheShortenedPrefix) {
  ShortNameFs sfs;
  sfs.entries["/My Upgrades"] = {"My Upgrades", "MYUPGR~1", true, false, false};
  sfs.entries["/MYUPGR~1/scaler image.bin"] = {"scaler image.bin", "SCALER~1.BIN", false, false, false};
  sfs.entries["/MYUPGR~1/Short.bin"] = {"Short.bin", "", false, false, false};

  EXPECT_EQ(GetShortNameFromLongName(sfs, "/My Upgrades/scaler image.bin"), "/MYUPGR~1/SCALER~1.BIN");
  EXPECT_EQ(sfs.asked, (std::vector<std::string>{"/My Upgrades", "/MYUPGR~1/scaler image.bin"}));

  // An entry without a short name keeps its own name as the directory has it.
  EXPECT_EQ(GetItemShortName(sfs, "/MYUPGR~1/Short.bin"), "Short.bin");
  EXPECT_EQ(GetShortNameFromLongName(sfs, "/My Upgrades/Short.bin"), "/MYUPGR~1/Short.bin");
  EXPECT_EQ(GetItemShortName(sfs, "/nothing"), "");

  // An element that the platform's search would read as a pattern is never
  // looked up there: the short form could name another file.
  sfs.entries["/MYUPGR~1/sc?.bin"] = {"sc?.bin", "", false, false, false};
  sfs.asked.clear();
  EXPECT_EQ(GetShortNameFromLongName(sfs, "/My Upgrades/sc?.bin"),
            kLookupTakesWildcards ? "" : "/MYUPGR~1/sc?.bin");
  EXPECT_EQ(sfs.asked.size(), kLookupTakesWildcards ? 1u : 2u);
}

}  // namespace
}  // namespace upg
