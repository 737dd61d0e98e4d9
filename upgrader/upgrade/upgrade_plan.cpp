#include "upgrader/upgrade/upgrade_plan.h"

#include <cctype>

#include "upgrader/common/file_helpers.h"
#include "upgrader/common/platform.h"
#include "upgrader/common/port_number.h"
#include "upgrader/common/settings_keys.h"
#include "upgrader/common/text.h"
#include "upgrader/package/package.h"
#include "upgrader/upgrade/history.h"

namespace upg {
namespace {

std::string In(const std::string& folder, const std::string& name) {
  return folder + kPathSeparator + name;
}

bool IsSeparator(char c) { return c == '/' || c == kPathSeparator; }

// The elements of `path`; the first is empty for a path from the root
// ("/a/b" gives "", "a", "b"), or the drive ("C:").
std::vector<std::string> Elements(const std::string& path) {
  std::vector<std::string> out(1);
  for (char c : path) {
    if (IsSeparator(c)) {
      if (!out.back().empty() || out.size() == 1) out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  if (out.size() > 1 && out.back().empty()) out.pop_back();
  return out;
}

// The first `count` elements as a path; the root and a drive ("C:") with
// their separator.
std::string Joined(const std::vector<std::string>& elements, size_t count) {
  std::string path;
  for (size_t i = 0; i < count; ++i) path += (i ? std::string(1, kPathSeparator) : std::string()) + elements[i];
  if (count == 1) path += kPathSeparator;
  return path;
}

std::string Folded(std::string name) {
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// What a path names, as far as the file system can tell: the nearest file
// or folder on the way that exists (itself, when it exists), and the names
// below it in one letter case. Two paths with one key are one file, or
// would become one when made.
struct PathKey {
  std::optional<FileIdentity> anchor;
  std::vector<std::string> below;
  bool operator==(const PathKey& o) const { return anchor == o.anchor && below == o.below; }
};

// The keys of `path` and of every folder on its way, the root first.
std::vector<PathKey> KeysOnTheWay(FileSystem& fs, const std::string& path) {
  const std::vector<std::string> elements = Elements(path);
  std::vector<PathKey> keys(elements.size());
  PathKey key;  // of the folder before the current element
  for (size_t i = 0; i < elements.size(); ++i) {
    if (std::optional<FileIdentity> id = fs.identity(Joined(elements, i + 1))) {
      key = PathKey{id, {}};
    } else {
      key.below.push_back(Folded(elements[i]));
    }
    keys[i] = key;
  }
  return keys;
}

struct PlanFile {
  const char* role;
  std::string path;
  bool written;
};

// Every file of the plan with its role; written ones first.
std::vector<PlanFile> FilesOf(const UpgradePlan& plan) {
  std::vector<PlanFile> files = {
      {"the report", plan.report.value_or(std::string()), true},
      {"settings.ini", plan.settings, true},
      {"log.txt", plan.log, true},
      {kToolOutputFile, plan.toolOutput, true},
      {kHistoryFile, plan.history, true},
      {"the upgrade list", plan.list, false},
      {"the uP image", plan.upImage, false},
      {"the scaler image", plan.scalerImage, false},
      {"the flash driver", plan.driver, false},
      {"the program folder's settings.ini", plan.programSettings, false},
      {"the scaler tool", In(plan.programFolder, kToolFile), false},
  };
  std::vector<PlanFile> out;
  for (PlanFile& f : files)
    if (!f.path.empty()) out.push_back(std::move(f));
  return out;
}

// Whether the folder at `keys[i]`, whose name is `name`, is a run folder:
// a folder of the folder in use named like one.
bool IsRunFolder(const std::vector<PathKey>& keys, size_t i, const std::string& name,
                 const PathKey& inUse) {
  return i > 0 && keys[i - 1] == inUse && Folded(name).rfind(Folded(kRunFolderPrefix), 0) == 0;
}

// The clash of a file that lies in (or is) a folder the plan empties.
std::optional<PlanClash> InsideEmptied(FileSystem& fs, const UpgradePlan& plan, const PlanFile& file,
                                       const PathKey& inUse) {
  const std::vector<PathKey> keys = KeysOnTheWay(fs, file.path);
  const std::vector<std::string> elements = Elements(file.path);
  for (const std::string& folder : plan.emptiedFolders) {
    const PathKey emptied = KeysOnTheWay(fs, folder).back();
    for (const PathKey& k : keys)
      if (k == emptied) return PlanClash{file.role, file.path, "the port folder", folder, true};
  }
  for (size_t i = 1; i < keys.size(); ++i)
    if (IsRunFolder(keys, i, elements[i], inUse))
      return PlanClash{file.role, file.path, "a run folder", Joined(elements, i + 1), true};
  return std::nullopt;
}

}  // namespace

std::string DriverOf(FileSystem& fs, const std::string& programFolder, const std::string& folderInUse) {
  const std::string own = In(folderInUse, kDriverFile);
  if (folderInUse == programFolder || FileExists(fs, own)) return own;
  return In(programFolder, kDriverFile);
}

std::string PlanSetting(FileSystem& fs, const std::string& programFolder, const std::string& folderInUse,
                        const std::string& section, const std::string& key) {
  const std::string value = fs.profileString(section, key, "", In(folderInUse, kSettingsFile));
  if (!value.empty() || programFolder == folderInUse) return value;
  return fs.profileString(section, key, "", In(programFolder, kSettingsFile));
}

UpgradePlan MakeUpgradePlan(FileSystem& fs, const PlanRequest& request) {
  UpgradePlan plan;
  plan.programFolder = request.programFolder;
  plan.folderInUse = request.folderInUse;
  plan.settings = In(request.folderInUse, kSettingsFile);
  if (request.programFolder != request.folderInUse)
    plan.programSettings = In(request.programFolder, kSettingsFile);
  const auto setting = [&](const char* section, const char* key) {
    return TrimSpaces(PlanSetting(fs, request.programFolder, request.folderInUse, section, key));
  };
  plan.list = request.list ? *request.list : setting(kListSection, kListKey);
  plan.upImage = request.upImage;
  plan.scalerImage = request.scalerImage;
  if (!plan.list.empty() && plan.upImage.empty()) {
    const ListValidation checked = ValidateList(plan.list, fs);
    plan.upImage = checked.images.up.path;
    plan.scalerImage = checked.images.scaler.path;
  }
  plan.driver = request.driver ? *request.driver : DriverOf(fs, request.programFolder, request.folderInUse);
  plan.log = In(request.folderInUse, kLogFile);
  plan.toolOutput = In(request.folderInUse, kToolOutputFile);
  plan.history = In(request.folderInUse, kHistoryFile);
  plan.report = request.report;
  plan.emptiedFolders = request.emptiedFolders;
  if (request.port) {
    plan.port.number = *request.port;
  } else if (const std::optional<int> n = PortNumber(setting(kPortSection, kPortKey))) {
    plan.port.number = *n;
  }
  return plan;
}

std::optional<PlanClash> OutputClash(FileSystem& fs, const UpgradePlan& plan) {
  const std::vector<PlanFile> files = FilesOf(plan);
  std::vector<PathKey> keys;
  for (const PlanFile& f : files) keys.push_back(KeysOnTheWay(fs, f.path).back());
  for (size_t i = 0; i < files.size() && files[i].written; ++i)
    for (size_t j = i + 1; j < files.size(); ++j)
      if (keys[i] == keys[j])
        return PlanClash{files[i].role, files[i].path, files[j].role, files[j].path, false};
  const PathKey inUse = KeysOnTheWay(fs, plan.folderInUse).back();
  for (const PlanFile& f : files)
    if (std::optional<PlanClash> clash = InsideEmptied(fs, plan, f, inUse)) return clash;
  return std::nullopt;
}

std::string PlanClashText(const PlanClash& clash) {
  if (clash.inside)
    return clash.file + " " + clash.filePath + " lies inside " + clash.other + " " + clash.otherPath +
           ", which the upgrade empties";
  return clash.file + " " + clash.filePath + " is the same file as " + clash.other + " " +
         clash.otherPath + ": a file the upgrade writes cannot be one it reads or keeps";
}

}  // namespace upg
