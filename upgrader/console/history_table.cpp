/*
 * Turns the stored lines of past upgrades back into records and prints the newest of them as
 * fixed-width text. PrintHistory drives it: ReadHistory fetches the end of the file and cuts it
 * into lines, ParseHistoryLine accepts or refuses each one, and HistoryTable lays out the accepted
 * records through Row. Refused lines are counted, not fatal, so one bad line costs only itself.
 * Text from the records goes through TerminalSafe on its way to the output, after the columns are
 * padded.
 */
#include "upgrader/console/history_table.h"

#include <algorithm>

#include "upgrader/common/events.h"
#include "upgrader/common/iso_time.h"
#include "upgrader/common/json.h"
#include "upgrader/common/platform.h"
#include "upgrader/common/record.h"

namespace upg::console {
namespace {

// The most of history.jsonl that is read: its newest lines. A line cut at
// the front of that piece is passed over.
constexpr uint64_t kHistoryReadBytes = 64ull << 20;

using json::TextOf;

// Nothing when the member's text is no ISO time, which makes ParseHistoryLine refuse the whole
// line.
std::optional<int64_t> Time(const json::Value& o, const char* key) { return ParseIsoTime(TextOf(o, key)); }

// Anything but an array gives an empty list, so a record without usable images is still kept.
std::vector<HistoryImage> Images(const json::Value& a) {
  std::vector<HistoryImage> out;
  if (!a.is_array()) return out;
  for (const json::Value& i : a) {
    // A missing size reads as 0, and a negative one is raised to 0 before the cast: -1 would
    // otherwise become 18446744073709551615.
    out.push_back({TextOf(i, "role"), TextOf(i, "name"),
                   static_cast<uint64_t>(std::max<int64_t>(0, json::IntegerOf(i, "size").value_or(0))),
                   TextOf(i, "sha256")});
  }
  return out;
}

// Only ever lengthens: a text as wide as its column or wider comes back whole, with no blank after
// it.
std::string Padded(std::string s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

// "2026-12-21 12:01:22" of the record's end.
std::string EndText(int64_t ms) {
  // Position 10 is the 'T' between date and time; the 19 characters kept end with the seconds, so
  // the milliseconds and the 'Z' fall away.
  std::string iso = IsoUtc(ms);
  iso[10] = ' ';
  return iso.substr(0, 19);
}

std::string Row(const HistoryRecord& r) {
  std::string up;
  // If several images have the role uP, the last one is shown.
  for (const HistoryImage& i : r.images)
    if (i.role == "uP") up = i.name;
  // These widths must stay equal to those of the heading in HistoryTable. They add up to 89, the
  // offset at which the image name starts when no field outgrows its column.
  return Padded(EndText(r.endMs), 21) + Padded(r.frontEnd, 14) +
         Padded(r.port > 0 ? "COM" + std::to_string(r.port) : "-", 8) +
         Padded(r.model.empty() ? "-" : r.model, 9) + Padded(r.verify, 10) +
         Padded(std::to_string(r.toolAttempts), 6) +
         Padded(r.framesRepeated ? std::to_string(*r.framesRepeated) : "-", 10) +
         Padded(ResultName(r.outcome), 11) + (up.empty() ? "-" : up);
}

}  // namespace

std::optional<HistoryRecord> ParseHistoryLine(const std::string& line) {
  const std::optional<json::Value> doc = json::Parse(line);
  if (!doc || !doc->is_object()) return std::nullopt;
  const json::Value& o = *doc;
  // A missing schema is an empty optional, which is unequal to any number, so such a line is
  // refused too.
  if (json::IntegerOf(o, "schema") != kHistorySchema) return std::nullopt;
  const std::optional<int64_t> start = Time(o, "start"), end = Time(o, "end");
  const std::optional<UpgradeResult> outcome = ResultOfName(TextOf(o, "outcome"));
  // Both times and a known outcome are required; the members read below may be absent and then
  // leave a default.
  if (!start || !end || !outcome) return std::nullopt;
  HistoryRecord r;
  r.startMs = *start;
  r.endMs = *end;
  r.frontEnd = TextOf(o, "front_end");
  r.port = static_cast<int>(json::IntegerOf(o, "port").value_or(0));
  r.device = TextOf(o, "device");
  r.model = TextOf(o, "model");
  r.list = TextOf(o, "list");
  r.images = Images(json::MemberOf(o, "images"));
  r.verify = TextOf(o, "verify");
  r.toolAttempts = static_cast<int>(json::IntegerOf(o, "tool_attempts").value_or(0));
  // Set only when the member is there, so that Row can tell "not known", shown as "-", from a
  // counted 0.
  if (const std::optional<int64_t> repeated = json::IntegerOf(o, "frames_repeated"))
    r.framesRepeated = static_cast<int>(*repeated);
  r.outcome = *outcome;
  r.error = TextOf(o, "error");
  r.detail = TextOf(o, "detail");
  return r;
}

HistoryRead ReadHistory(FileSystem& fs, const std::string& folder) {
  HistoryRead h;
  const FileRead file = fs.readWorkingFile(folder, kHistoryFile, kHistoryReadBytes, true);
  if (file.result == FileRead::Result::Missing) {
    h.missing = true;
    return h;
  }
  if (file.result != FileRead::Result::Read) {
    h.problem = file.problem.empty() ? "it cannot be read" : file.problem;
    return h;
  }
  size_t at = 0;
  // A read that began inside the file began inside a line.
  if (file.size > file.bytes.size()) {
    // For a piece "ab\\n{...}" reading starts at 3. Without any newline it starts at the end, and
    // no record comes out.
    at = file.bytes.find('\n');
    at = at == std::string::npos ? file.bytes.size() : at + 1;
  }
  while (at < file.bytes.size()) {
    size_t nl = file.bytes.find('\n', at);
    // The last line may lack its newline; it is still parsed, and the step past nl then ends the
    // loop.
    if (nl == std::string::npos) nl = file.bytes.size();
    const std::string line = file.bytes.substr(at, nl - at);
    if (std::optional<HistoryRecord> r = ParseHistoryLine(line))
      h.records.push_back(std::move(*r));
    else if (line.find_first_not_of(" \r\t") != std::string::npos)
      ++h.unreadable;
    at = nl + 1;
  }
  return h;
}

std::vector<std::string> HistoryTable(const std::vector<HistoryRecord>& records, size_t count) {
  std::vector<std::string> out = {
      Padded("End (UTC)", 21) + Padded("Front end", 14) + Padded("Port", 8) + Padded("Model", 9) +
      Padded("Verify", 10) + Padded("Tool", 6) + Padded("Repeated", 10) + Padded("Outcome", 11) +
      "uP image"};
  // The comparison comes first because the sizes are unsigned: 5 records with a count of 2 start
  // at 3, while 2 records with a count of 5 start at 0 instead of wrapping round.
  const size_t from = records.size() > count ? records.size() - count : 0;
  for (size_t i = from; i < records.size(); ++i) {
    const HistoryRecord& r = records[i];
    // What a line holds came from outside (the projector, the tool, a file
    // anyone may edit): it is printed so that no control sequence in it
    // reaches the terminal.
    out.push_back(TerminalSafe(Row(r)));
    if (!r.error.empty()) out.push_back("    " + TerminalSafe(r.error));
    if (!r.detail.empty()) out.push_back("    " + TerminalSafe(r.detail));
  }
  return out;
}

int PrintHistory(FileSystem& fs, const std::string& folder, size_t count, std::FILE* out) {
  const HistoryRead h = ReadHistory(fs, folder);
  // The folder is the user's to name, so its path is shown as safely as
  // the lines themselves.
  const std::string path = TerminalSafe(folder + kPathSeparator + kHistoryFile);
  int status = 0;
  if (!h.problem.empty()) {
    std::fprintf(out, "The upgrade history %s cannot be read: %s.\n", path.c_str(),
                 TerminalSafe(h.problem).c_str());
    status = 3;
  } else if (h.missing || h.records.empty()) {
    // A file holding nothing but unreadable lines also ends here, with status 0, and the count of
    // those lines follows.
    std::fprintf(out, "No upgrade is recorded in %s.\n", path.c_str());
  } else {
    for (const std::string& line : HistoryTable(h.records, count)) std::fprintf(out, "%s\n", line.c_str());
  }
  // Stays silent after a failed read, since ReadHistory returns then before it counts a line.
  if (h.unreadable > 0)
    std::fprintf(out, "%d line%s of %s could not be read and %s left out.\n", h.unreadable,
                 h.unreadable == 1 ? "" : "s", path.c_str(), h.unreadable == 1 ? "is" : "are");
  std::fflush(out);
  return status;
}

}  // namespace upg::console
