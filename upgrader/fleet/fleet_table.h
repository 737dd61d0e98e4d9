// The fleet's table on the terminal: a row per port with its phase, the
// time since its run began and, once it failed or stopped, why. On a
// terminal the table is redrawn in place; into a file or pipe a row is
// printed again only when its phase changes.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "upgrader/fleet/fleet_row.h"

namespace upg::fleet {

struct TableRow {
  const PortRow* row;
  int elapsedSeconds;
};

// "COM3     uP transfer  42%    01:10"; the reason follows a failed row.
std::string RowLine(const PortRow& row, int elapsedSeconds);
// mm:ss, or h:mm:ss from an hour on.
std::string ElapsedText(int seconds);
// `line` cut to fit a terminal `columns` wide without wrapping, "..." at
// its end where it was cut; whole when `columns` is 0 (not known).
std::string FitToColumns(const std::string& line, int columns);

class FleetTable {
 public:
  // `columns`: the width of the terminal redrawn in place, asked at every
  // drawing (0: not known). A row longer than that would wrap and leave the
  // redrawing a line short, so the live table cuts it; the summary below
  // it says every reason whole.
  FleetTable(std::FILE* out, bool redraw, std::function<int()> columns)
      : out_(out), redraw_(redraw), columns_(std::move(columns)) {}
  void draw(const std::vector<TableRow>& rows);
  // The last state of every row, then the summary: each failed or stopped
  // port with its reason.
  void summary(const std::vector<TableRow>& rows);

 private:
  std::FILE* out_;
  bool redraw_;
  std::function<int()> columns_;
  int drawnLines_ = 0;
  std::vector<std::string> shownPhase_;
};

}  // namespace upg::fleet
