// What both plots draw: series of traces in volts against seconds, one
// legend entry per series (a run, or a CSV file read back). The vertical
// range is always the converter's 0 to 3 V, so heights compare across runs.
#ifndef SCOPE_PLOT_H
#define SCOPE_PLOT_H

#include <string>
#include <utility>
#include <vector>

#include "capture.h"

namespace scope {

struct Series
{
    std::string label;
    std::vector<std::vector<std::pair<double, double>>> traces;  // (seconds, volts) per capture
};

// A recording's captures as one series: all of them, or only the last.
Series seriesOf(const Recording &rec, const std::string &label, bool lastOnly);

// The longest trace's last time, the width of the time axis (1 ms when
// there is nothing to draw).
double timeSpan(const std::vector<Series> &series);

// Time ticks for an axis of `span` seconds with room for about `maxTicks`:
// a step of 1, 2 or 5 times a power of ten, in seconds.
double tickStep(double span, int maxTicks);

// "2 ms", "0.5 ms", "125 us" for a tick at `seconds`, in the unit of `step`.
std::string timeLabel(double seconds, double step);

} // namespace scope

#endif // SCOPE_PLOT_H
