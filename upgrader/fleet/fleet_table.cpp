#include "upgrader/fleet/fleet_table.h"

#include <vector>

#include "upgrader/common/record.h"

namespace upg::fleet {

std::string ElapsedText(int seconds) {
  char text[32];
  // 3725 seconds gives 1:02:05, 70 gives 01:10.
  if (seconds >= 3600)
    std::snprintf(text, sizeof text, "%d:%02d:%02d", seconds / 3600, seconds / 60 % 60, seconds % 60);
  else
    std::snprintf(text, sizeof text, "%02d:%02d", seconds / 60, seconds % 60);
  return text;
}

std::string RowLine(const PortRow& row, int elapsedSeconds) {
  char text[128];
  std::snprintf(text, sizeof text, "COM%-6s %-22s %8s", row.port().c_str(), row.phaseText().c_str(),
                ElapsedText(elapsedSeconds).c_str());
  std::string line = text;
  if (!row.reason().empty()) line += "  " + TerminalSafe(row.reason());
  return line;
}

std::string FitToColumns(const std::string& line, int columns) {
  // The last column stays free: a line that fills it wraps at once on some
  // consoles (Windows') and its line end then adds a line.
  const size_t room = columns > 0 ? static_cast<size_t>(columns) - 1 : 0;
  std::vector<size_t> starts;  // where each character begins (UTF-8)
  for (size_t i = 0; i < line.size(); ++i)
    if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80) starts.push_back(i);
  if (columns <= 0 || starts.size() <= room) return line;
  const std::string mark = "...";
  if (room <= mark.size()) return line.substr(0, starts[room]);
  return line.substr(0, starts[room - mark.size()]) + mark;
}

void FleetTable::draw(const std::vector<TableRow>& rows) {
  if (redraw_) {
    const int columns = columns_ ? columns_() : 0;
    std::string text;
    if (drawnLines_ > 0) text += "\033[" + std::to_string(drawnLines_) + "A";
    for (const TableRow& r : rows)
      text += "\r\033[K" + FitToColumns(RowLine(*r.row, r.elapsedSeconds), columns) + "\n";
    std::fputs(text.c_str(), out_);
    drawnLines_ = static_cast<int>(rows.size());
  } else {
    shownPhase_.resize(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      // A transfer or a burn is printed at its start and not at every percent.
      const std::string phase = rows[i].row->phaseText(false);
      if (phase == shownPhase_[i]) continue;
      shownPhase_[i] = phase;
      std::fprintf(out_, "%s\n", RowLine(*rows[i].row, rows[i].elapsedSeconds).c_str());
    }
  }
  std::fflush(out_);
}

void FleetTable::summary(const std::vector<TableRow>& rows) {
  draw(rows);
  int upgraded = 0;
  for (const TableRow& r : rows) upgraded += r.row->outcome() == Outcome::Upgraded;
  std::fprintf(out_, "\n%d of %zu projectors upgraded.\n", upgraded, rows.size());
  for (const TableRow& r : rows) {
    const PortRow& row = *r.row;
    if (row.outcome() == Outcome::Upgraded) continue;
    std::fprintf(out_, "COM%s %s: %s\n", row.port().c_str(), OutcomeName(row.outcome()),
                 TerminalSafe(row.reason()).c_str());
  }
  std::fflush(out_);
}

}  // namespace upg::fleet
