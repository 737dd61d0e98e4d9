// The Debian package of this build as a user gets it: cpack makes the .deb
// into the test's own folder, dpkg -x unpacks it into a scratch root, and
// the checks look at what landed there: the program folder and its bin/
// links, the desktop entry and the icon it names, the manual pages against
// the programs' own usage texts, the control fields against the libraries
// the programs are linked with; then the installed upgrader, run as nobody
// from its read-only program folder, upgrades the emulated projector.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include "tests/support/process_rig.h"
#include "tests/support/temp_folder.h"
#include "upgrader/common/messages.h"

namespace {

using namespace procrig;

constexpr size_t kUpSize = 262144;
constexpr size_t kScalerSize = 2'500'000;  // the smallest size the list admits
const std::string kComplete = upg::kDownloadComplete;
const std::string kMark = "Command: 0503 0000 fafd ";

struct Result {
  int status;
  std::string out;
};

// Runs `argv` to its end (at most `limit_s` seconds) with stdout and stderr
// together.
Result RunToEnd(const std::vector<std::string>& argv, const fs::path& cwd, const fs::path& out,
           int limit_s = 120, const std::vector<std::string>& env = {}) {
  pid_t pid = Spawn(argv, cwd, out, env);
  int status = pid > 0 ? WaitUntil(pid, Clock::now() + std::chrono::seconds(limit_s)) : -999;
  return {status, Slurp(out)};
}

std::set<std::string> Matches(const std::string& text, const std::regex& re, int group) {
  std::set<std::string> found;
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it)
    found.insert((*it)[group].str());
  return found;
}

std::string Join(const std::set<std::string>& s) {
  std::string r;
  for (const auto& e : s) r += (r.empty() ? "" : " ") + e;
  return r;
}

// The packages cpack makes with `generator` from this build's install rules,
// in root/cpack.
std::vector<fs::path> MakePackages(const fs::path& root, const char* generator,
                                   const std::string& suffix) {
  Result made = RunToEnd({CPACK_COMMAND, "--config", CPACK_CONFIG, "-G", generator, "-B",
                          (root / "cpack").string()},
                         root, root / "cpack.out", 300);
  EXPECT_EQ(made.status, 0) << made.out;
  std::vector<fs::path> made_files;
  if (fs::is_directory(root / "cpack"))
    for (const auto& e : fs::directory_iterator(root / "cpack"))
      if (EndsWith(e.path().filename().string(), suffix)) made_files.push_back(e.path());
  return made_files;
}

// roff source as text: "\-" is a plain hyphen.
std::string Unroff(const std::string& s) {
  std::string plain;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '-') ++i;
    plain += s[i];
  }
  return plain;
}

class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
    for (const char* tool : {"/usr/bin/dpkg", "/usr/bin/dpkg-deb"})
      if (!fs::exists(tool)) GTEST_SKIP() << tool << " is needed to unpack the package";
    if (!fs::exists(CPACK_COMMAND)) GTEST_SKIP() << "cpack is needed to make the package";

    // The package from this build's install rules, into the test's folder.
    debs_ = MakePackages(root_, "DEB", ".deb");
    ASSERT_EQ(debs_.size(), 1u) << Slurp(root_ / "cpack.out");
    deb_ = debs_[0];

    install_ = root_ / "install";
    Result x = RunToEnd({"/usr/bin/dpkg", "-x", deb_.string(), install_.string()}, root_,
                   root_ / "dpkg-x.out");
    ASSERT_EQ(x.status, 0) << x.out;
    program_ = install_ / "usr/lib/projector-upgrade";
  }
  void TearDown() override { emulator_.reset(); }

  std::string Field(const std::string& name) {
    Result r = RunToEnd({"/usr/bin/dpkg-deb", "-f", deb_.string(), name}, root_, root_ / "field.out");
    EXPECT_EQ(r.status, 0) << r.out;
    while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == ' ')) r.out.pop_back();
    return r.out;
  }

  // The Debian package holding the library `name` as `binary` finds it.
  std::string PackageOfLibrary(const fs::path& binary, const std::string& name) {
    Result ldd = RunToEnd({"/usr/bin/ldd", binary.string()}, root_, root_ / "ldd.out");
    std::smatch m;
    std::regex line("(^|\\n)\\s*" + std::regex_replace(name, std::regex("[.+]"), "\\$&") +
                    " => (\\S+)");
    if (!std::regex_search(ldd.out, m, line)) return "(" + name + " not found)";
    std::string path = m[2].str();
    // Debian registers merged-/usr libraries under either prefix.
    std::vector<std::string> candidates = {path};
    if (path.rfind("/usr/", 0) == 0) candidates.push_back(path.substr(4));
    else candidates.push_back("/usr" + path);
    for (const auto& p : candidates) {
      Result s = RunToEnd({"/usr/bin/dpkg", "-S", p}, root_, root_ / "dpkg-S.out");
      if (s.status == 0) return s.out.substr(0, s.out.find_first_of(":,"));
    }
    return "(no package holds " + path + ")";
  }

  testsupport::TempFolder temp_{"package_test"};
  fs::path root_ = temp_.path();
  fs::path install_, program_, deb_;
  std::vector<fs::path> debs_;
  std::unique_ptr<EmulatorProcess> emulator_;
};

TEST_F(PackageTest, InstallsTheProgramFolderWhereItsEntriesPoint) {
  EXPECT_EQ(Field("Package"), "projector-upgrade");
  EXPECT_EQ(Field("Version"), PACKAGE_VERSION_TEXT);

  // Both programs in the program folder, stripped, and bin/ links to them
  // that stay inside whatever root the package is unpacked into.
  std::set<std::string> in_folder;
  for (const auto& e : fs::directory_iterator(program_)) in_folder.insert(e.path().filename());
  EXPECT_EQ(in_folder, (std::set<std::string>{"upgrader", "vt5280isp"}));
  for (const char* name : {"upgrader", "vt5280isp"}) {
    const fs::path real = program_ / name, link = install_ / "usr/bin" / name;
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(real))) << real;
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                  fs::perms::others_read | fs::perms::others_exec);
    ASSERT_TRUE(fs::is_symlink(link)) << link;
    EXPECT_TRUE(fs::read_symlink(link).is_relative()) << fs::read_symlink(link);
    EXPECT_EQ(fs::canonical(link), fs::canonical(real));
    Result sections = RunToEnd({"/usr/bin/readelf", "-S", "-W", real.string()}, root_,
                          root_ / "readelf.out");
    ASSERT_EQ(sections.status, 0) << sections.out;
    EXPECT_EQ(sections.out.find(" .symtab "), std::string::npos) << name << " is not stripped";
  }
  Result version = RunToEnd({(install_ / "usr/bin/upgrader").string(), "--version"}, root_,
                       root_ / "version.out");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("upgrader ") + PACKAGE_VERSION_TEXT + "\n");

  // The desktop entry: its command is the bin/ link, its icon is installed.
  std::map<std::string, std::string> entry;
  {
    std::istringstream in(Slurp(install_ / "usr/share/applications/projector-upgrade.desktop"));
    std::string line, group;
    while (std::getline(in, line)) {
      if (!line.empty() && line[0] == '[') group = line;
      else if (group == "[Desktop Entry]" && line.find('=') != std::string::npos)
        entry[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    }
  }
  EXPECT_EQ(entry["Type"], "Application");
  EXPECT_EQ(entry["Name"], "Firmware Upgrade Tool");
  EXPECT_EQ(entry["Exec"], "upgrader");
  EXPECT_NE((";" + entry["Categories"]).find(";Utility;"), std::string::npos) << entry["Categories"];
  ASSERT_FALSE(entry["Icon"].empty());
  EXPECT_TRUE(fs::is_symlink(install_ / "usr/bin" / entry["Exec"]));
  const std::string png =
      Slurp(install_ / "usr/share/icons/hicolor/48x48/apps" / (entry["Icon"] + ".png"));
  ASSERT_GE(png.size(), 24u) << "no 48x48 icon named " << entry["Icon"];
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(png.substr(12, 12), std::string("IHDR\0\0\0\x30\0\0\0\x30", 12)) << "not 48x48";

  // The manual pages name the options the programs' usage texts give, no
  // more and no fewer, and carry the package's version.
  auto page = [&](const char* name) {
    Result r = RunToEnd({"/bin/gzip", "-dc", (install_ / "usr/share/man/man1" / (std::string(name) +
                                                                           ".1.gz")).string()},
                   root_, root_ / "man.out");
    EXPECT_EQ(r.status, 0) << name << ": " << r.out;
    EXPECT_NE(r.out.find(std::string("\"projector-upgrade ") + PACKAGE_VERSION_TEXT + "\""),
              std::string::npos)
        << name;
    if (fs::exists("/usr/bin/groff")) {
      Result w = RunToEnd({"/bin/sh", "-c", "gzip -dc \"$0\" | groff -man -Tutf8 -ww -z",
                      (install_ / "usr/share/man/man1" / (std::string(name) + ".1.gz")).string()},
                     root_, root_ / "groff.out");
      EXPECT_EQ(w.status, 0);
      EXPECT_EQ(w.out, "") << name << ".1 has roff warnings";
    }
    return Unroff(r.out);
  };
  const std::regex long_option("--[a-z][a-z-]*[a-z]");
  Result help = RunToEnd({(install_ / "usr/bin/upgrader").string(), "--help"}, root_, root_ / "help.out");
  EXPECT_EQ(help.status, 0);
  const std::set<std::string> help_options = Matches(help.out, long_option, 0);
  EXPECT_GE(help_options.size(), 5u) << help.out;
  EXPECT_EQ(Join(Matches(page("upgrader"), long_option, 0)), Join(help_options));

  const std::regex short_option("(^|[\\s\\[|])-([a-z])\\b");
  Result usage = RunToEnd({(install_ / "usr/bin/vt5280isp").string()}, root_, root_ / "usage.out");
  EXPECT_EQ(usage.status, -1);  // 255: the usage text
  std::set<std::string> usage_options = Matches(usage.out, short_option, 2);
  EXPECT_GE(usage_options.size(), 6u) << usage.out;
  // -x (verify by checksum, as the upgrader's --verify-checksum asks for it) is
  // taken on the command line but not in the usage text.
  usage_options.insert("x");
  EXPECT_EQ(Join(Matches(page("vt5280isp"), short_option, 2)), Join(usage_options));

  // Depends: the packages of the libraries the programs are linked with,
  // each of them and nothing else.
  std::set<std::string> needed_packages;
  for (const char* name : {"upgrader", "vt5280isp"}) {
    Result d = RunToEnd({"/usr/bin/readelf", "-d", (program_ / name).string()}, root_,
                   root_ / "needed.out");
    ASSERT_EQ(d.status, 0) << d.out;
    for (const auto& lib : Matches(d.out, std::regex("\\(NEEDED\\)\\s+Shared library: \\[([^\\]]+)\\]"), 1))
      needed_packages.insert(PackageOfLibrary(program_ / name, lib));
  }
  std::set<std::string> depends;
  for (const auto& name : Matches(Field("Depends"), std::regex("(^|[,|]\\s*)([a-z0-9][a-z0-9+.-]*)"), 2))
    depends.insert(name);
  EXPECT_EQ(Join(depends), Join(needed_packages));
  EXPECT_TRUE(needed_packages.count("libqt6core6")) << Join(needed_packages);
  // logind's sleep inhibitor is asked for over D-Bus.
  EXPECT_TRUE(needed_packages.count("libqt6dbus6")) << Join(needed_packages);
}

// The licence paragraph of a DEP-5 copyright file as plain text: each line
// without its leading blank, "." an empty line.
std::string LicenceParagraph(const std::string& copyright, const std::string& name) {
  std::istringstream in(copyright);
  std::string line, text;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line == "License: " + name) {
      inside = true;
    } else if (inside && !line.empty() && line[0] == ' ') {
      text += (line == " ." ? "" : line.substr(1)) + "\n";
    } else if (inside) {
      break;
    }
  }
  return text;
}

TEST_F(PackageTest, LintianHasNothingToObjectTo) {
  if (!PACKAGE_HARDENED)
    GTEST_SKIP() << "a sanitizer or Debug build lacks the hardening the package is built with";
  ASSERT_TRUE(fs::exists("/usr/bin/lintian")) << "lintian is needed: scripts/setup.sh installs it";

  // Every error and warning counts, and of the informational tags those of
  // the hardening flags and of the stripping that the package promises.
  Result r = RunToEnd({"/usr/bin/lintian", "--display-info", "--fail-on", "error,warning",
                       deb_.string()},
                      root_, root_ / "lintian.out", 300);
  const std::regex objection("^[EW]: |^I: [^ ]+ (hardening-|binary-has-unneeded-section)");
  std::string objections;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);)
    if (std::regex_search(line, objection)) objections += line + "\n";
  EXPECT_EQ(objections, "");
  EXPECT_EQ(r.status, 0) << r.out;

  // The copyright file grants what LICENSE grants, and names the licence
  // as Debian does.
  const std::string copyright = Slurp(install_ / "usr/share/doc/projector-upgrade/copyright");
  const std::string format =
      "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n";
  EXPECT_EQ(copyright.substr(0, format.size()), format);
  const std::string licence = Slurp(fs::path(SOURCE_DIR) / "LICENSE");
  const size_t grant = licence.find("Permission is hereby granted");
  ASSERT_NE(grant, std::string::npos);
  EXPECT_EQ(LicenceParagraph(copyright, "Expat"), licence.substr(grant));
}

TEST_F(PackageTest, InstalledUpgraderUpgradesAsAnUnprivilegedUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the upgrader as nobody";
  if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is needed to run as nobody";
  const passwd* nobody = getpwnam("nobody");
  const group* nogroup = getgrnam("nogroup");
  ASSERT_TRUE(nobody && nogroup);

  // The scaler's flash driver goes where an administrator puts it: the
  // installed program folder. (A stand-in: the emulated boot loader only
  // stores it.)
  Spit(program_ / "VT5280_CFI_DRIVER.BIN", RandomBytes(8192, 41));
  ASSERT_EQ(chmod((program_ / "VT5280_CFI_DRIVER.BIN").c_str(), 0644), 0);
  std::set<std::string> folder_before;
  for (const auto& e : fs::directory_iterator(program_)) folder_before.insert(e.path().filename());

  // The package on a stick, readable by everyone.
  const fs::path package = root_ / "package", dump = root_ / "dump";
  fs::create_directories(package);
  const std::string up = RandomBytes(kUpSize, 42), scaler = RandomBytes(kScalerSize, 43);
  Spit(package / "QM2640_main.bin", up);
  Spit(package / "scaler.bin", scaler);
  const std::string list_text = "[uP]QM2640_main.bin\r\n[SCALER]scaler.bin\r\n[CHECKSUM1]" +
                                Checksum(up) + "\r\n[CHECKSUM2]" + Checksum(scaler) + "\r\n";
  Spit(package / "upgrade.txt", list_text);
  for (const auto& e : fs::directory_iterator(package)) chmod(e.path().c_str(), 0644);
  chmod(package.c_str(), 0755);

  // nobody's home; its state folder holds the line to the projector, as a
  // user's own link to a USB adapter would be.
  const fs::path home = root_ / "home", state = home / ".local/state/projector-upgrade";
  fs::create_directories(state);
  for (fs::path p = state; p != root_; p = p.parent_path())
    ASSERT_EQ(chown(p.c_str(), nobody->pw_uid, nogroup->gr_gid), 0) << p;
  emulator_ = std::make_unique<EmulatorProcess>(
      std::vector<std::string>{PROJECTOR_EMULATOR_PATH, "--folder", state.string(), "--com", "3",
                               "--dump-dir", dump.string()},
      root_, root_ / "emulator.out");
  ASSERT_TRUE(emulator_->ready()) << emulator_->output();
  ASSERT_EQ(chmod(emulator_->slave().c_str(), 0666), 0);

  unsetenv("XDG_STATE_HOME");  // the default under $HOME
  Result r = RunToEnd({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                  (install_ / "usr/bin/upgrader").string(), "--console", "--port", "3", "--list",
                  (package / "upgrade.txt").string(), "--yes"},
                 home, root_ / "console.out", 400, {"HOME=" + home.string()});
  ASSERT_NE(r.status, kKilled) << "no end within 400 s\n" << r.out;
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(kComplete), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Settings, log and port links are kept in " + state.string() + "."),
            std::string::npos)
      << r.out;

  // The projector holds exactly the package's images.
  emulator_->Stop();
  EXPECT_TRUE(Slurp(dump / "up.bin") == up) << "uP image differs";
  EXPECT_TRUE(Slurp(dump / "flash7.bin") == scaler) << "flash device 7 differs";

  // What the upgrade wrote is in the user's state folder; the program
  // folder is as installed.
  std::set<std::string> folder_after;
  for (const auto& e : fs::directory_iterator(program_)) folder_after.insert(e.path().filename());
  EXPECT_EQ(folder_after, folder_before);
  EXPECT_TRUE(fs::is_regular_file(state / "settings.ini"));
  EXPECT_TRUE(EndsWith(Slurp(state / "log.txt"), "\r\n" + kMark));
  EXPECT_EQ(Slurp(package / "upgrade.txt"), list_text);
}

// The Linux .tar.gz: the program folder, named for the package, with the
// licence, the README and the manual pages beside the programs.
TEST(PortableArchive, HoldsTheProgramsWithTheirLicenceReadmeAndManualPages) {
  testsupport::TempFolder temp("package_archive_test");
  const fs::path& root = temp.path();
  const std::vector<fs::path> archives = MakePackages(root, "TGZ", ".tar.gz");
  ASSERT_EQ(archives.size(), 1u) << Slurp(root / "cpack.out");
  const fs::path unpacked = root / "unpacked";
  fs::create_directory(unpacked);
  Result x = RunToEnd({"/bin/tar", "-xzf", archives[0].string(), "-C", unpacked.string()}, root,
                      root / "tar.out");
  ASSERT_EQ(x.status, 0) << x.out;

  const fs::path top = unpacked / ("projector-upgrade-" + std::string(PACKAGE_VERSION_TEXT) +
                                   "-Linux-x86_64");
  std::set<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(unpacked))
    if (!e.is_directory()) files.insert(fs::relative(e.path(), top).string());
  EXPECT_EQ(Join(files), Join({"LICENSE", "README.md", "man/man1/upgrader.1.gz",
                               "man/man1/vt5280isp.1.gz", "upgrader", "vt5280isp"}));
  EXPECT_EQ(Slurp(top / "LICENSE"), Slurp(fs::path(SOURCE_DIR) / "LICENSE"));
  EXPECT_EQ(Slurp(top / "README.md"), Slurp(fs::path(SOURCE_DIR) / "README.md"));
  for (const char* page : {"upgrader", "vt5280isp"}) {
    const fs::path gz = top / "man/man1" / (std::string(page) + ".1.gz");
    Result r = RunToEnd({"/bin/gzip", "-t", gz.string()}, root, root / "gzip.out");
    EXPECT_EQ(r.status, 0) << page << ": " << r.out;
  }
  Result version = RunToEnd({(top / "upgrader").string(), "--version"}, root, root / "version.out");
  EXPECT_EQ(version.out, std::string("upgrader ") + PACKAGE_VERSION_TEXT + "\n");
}

}  // namespace
