#include "upgrader/fleet/fleet_table.h"

#include "upgrader/common/record.h"

namespace upg::fleet {

std::string ElapsedText(int seconds) {
  char text[32];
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

void FleetTable::draw(const std::vector<TableRow>& rows) {
  if (redraw_) {
    std::string text;
    if (drawnLines_ > 0) text += "\033[" + std::to_string(drawnLines_) + "A";
    for (const TableRow& r : rows) text += "\r\033[K" + RowLine(*r.row, r.elapsedSeconds) + "\n";
    std::fputs(text.c_str(), out_);
    drawnLines_ = static_cast<int>(rows.size());
  } else {
    shownPhase_.resize(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      // A transfer is printed at its start and not at every percent.
      const Phase p = rows[i].row->phase();
      const std::string phase = p == Phase::Transfer ? "transfer" : rows[i].row->phaseText();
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
