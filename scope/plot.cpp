/*
 * Converts recordings to traces for drawing and works out the time axis: its length, the tick
 * spacing and the tick labels. Nothing is kept between calls.
 */
#include "plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace scope {

Series seriesOf(const Recording &rec, const std::string &label, bool lastOnly)
{
    Series s;
    s.label = label;
    size_t first = lastOnly && !rec.captures.empty() ? rec.captures.size() - 1 : 0;
    for (size_t k = first; k < rec.captures.size(); ++k) {
        const Capture &c = rec.captures[k];
        std::vector<std::pair<double, double>> t;
        for (size_t i = 0; i < c.codes.size(); ++i)
            t.emplace_back(rec.sampleTime(c, i), volts(c.codes[i]));
        s.traces.push_back(std::move(t));
    }
    return s;
}

double timeSpan(const std::vector<Series> &series)
{
    double span = 0;
    for (const Series &s : series)
        for (const auto &t : s.traces)
            if (!t.empty())
                span = std::max(span, t.back().first);
    return span > 0 ? span : 1e-3;
}

// Takes the smallest round step that is not below span / maxTicks: 0.04 s with 10 ticks gives
// 0.004, so 0.005. The 1e-9 slack stops a rounding error from skipping a step that fits exactly.
double tickStep(double span, int maxTicks)
{
    if (span <= 0 || maxTicks < 1)
        return 1e-3;
    double raw = span / maxTicks;
    double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * p >= raw * (1 - 1e-9))
            return m * p;
    return 10 * p;
}

// The step, not the time, picks unit and decimals, so all labels on an axis match: a step of
// 0.0005 s gives one decimal in ms.
std::string timeLabel(double seconds, double step)
{
    bool us = step < 1e-4 * (1 - 1e-9);
    double v = us ? seconds * 1e6 : seconds * 1e3;
    double unitStep = us ? step * 1e6 : step * 1e3;
    int decimals = unitStep >= 1 ? 0 : int(std::ceil(-std::log10(unitStep) - 1e-9));
    char b[32];
    std::snprintf(b, sizeof b, "%.*f %s", decimals, std::abs(v) < 1e-12 ? 0.0 : v, us ? "us" : "ms");
    return b;
}

} // namespace scope
