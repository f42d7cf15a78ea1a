// The plot on a terminal: Unicode braille cells (2 x 4 dots each), volts
// down the left, milliseconds along the bottom, a legend line per series;
// and the summary line of a capture. Pure text, so it can be checked as such.
#ifndef SCOPE_TERMINAL_PLOT_H
#define SCOPE_TERMINAL_PLOT_H

#include <string>
#include <vector>

#include "capture.h"
#include "plot.h"

namespace scope {

// Lines of exactly `cols` columns (when printed) and `rows` lines in all.
std::vector<std::string> braillePlot(const std::vector<Series> &series, int cols, int rows, bool colour);

// "capture 3: min 389 (1.140 V)  max 634 (1.857 V)  mean 511.6 (1.499 V)  p-p 245 (0.718 V)"
std::string summaryLine(const Capture &c, const std::string &prefix = "");

// The size of the terminal on this descriptor, or 80 x 24.
void terminalSize(int fd, int &cols, int &rows);

} // namespace scope

#endif // SCOPE_TERMINAL_PLOT_H
