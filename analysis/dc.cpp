/*
 * Reduces one capture in two passes, the first for sum, extremes and histogram, the second for
 * deviations from the mean.
 */
#include "dc.h"

#include <algorithm>
#include <cmath>

namespace analysis {

DcFigures dcFigures(std::span<const double> x, const Scale &scale)
{
    DcFigures d;
    d.n = x.size();
    d.histogram.assign(size_t(scale.codes()), 0);
    if (x.empty())
        return d;
    double sum = 0;
    d.min = d.max = x[0];
    for (double v : x) {
        sum += v;
        d.min = std::min(d.min, v);
        d.max = std::max(d.max, v);
        long c = std::lround(v);
        // A sample that rounds outside the scale is not counted here but still enters the mean,
        // extremes and deviation.
        if (c >= 0 && c < long(d.histogram.size()))
            ++d.histogram[size_t(c)];
    }
    d.mean = sum / double(d.n);
    double ss = 0;
    for (double v : x)
        ss += (v - d.mean) * (v - d.mean);
    d.stdDev = d.n > 1 ? std::sqrt(ss / double(d.n - 1)) : 0.0;
    d.meanVolts = scale.volts(d.mean);
    d.stdDevVolts = scale.volts(d.stdDev);
    return d;
}

} // namespace analysis
