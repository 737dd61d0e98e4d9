// The upgrade history as the console prints it (`upgrader --console
// --history N`), and its lines read back as records (the fleet's parent
// takes each child's line this way).
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "upgrader/common/host.h"
#include "upgrader/upgrade/history.h"

namespace upg::console {

// A line of history.jsonl as a record; nothing when it is no JSON object
// of this schema.
std::optional<HistoryRecord> ParseHistoryLine(const std::string& line);

// What history.jsonl in a folder holds: its records, oldest first, and
// how many of its lines could not be read.
struct HistoryRead {
  std::vector<HistoryRecord> records;
  int unreadable = 0;
  bool missing = false;  // no history.jsonl there
  std::string problem;   // why it could not be read at all; empty when read
};
HistoryRead ReadHistory(FileSystem& fs, const std::string& folder);

// The last `count` records as a table, one row each, with the error and
// its detail indented below the row of an upgrade that has one.
std::vector<std::string> HistoryTable(const std::vector<HistoryRecord>& records, size_t count);

// --history N: the table of the folder in use; 0, or 3 when its history
// cannot be read.
int PrintHistory(FileSystem& fs, const std::string& folder, size_t count, std::FILE* out);

}  // namespace upg::console
