// DC figures of one capture: a steady input read as codes.
#ifndef ANALYSIS_DC_H
#define ANALYSIS_DC_H

#include <cstdint>
#include <span>
#include <vector>

#include "scale.h"

namespace analysis {

struct DcFigures
{
    size_t n = 0;
    double mean = 0;        // codes: (1/N) sum x[n]
    double stdDev = 0;      // codes: sqrt(sum (x[n] - mean)^2 / (N - 1)), the noise
    double meanVolts = 0, stdDevVolts = 0;   // the same times Q
    double min = 0, max = 0;
    std::vector<uint64_t> histogram;         // one count per code, 2^bits of them
};

// The noise, sum (x - mean)^2 / (N - 1), needs two samples at least.
inline constexpr size_t kDcMinimumSamples = 2;

DcFigures dcFigures(std::span<const double> codes, const Scale &scale);

} // namespace analysis

#endif // ANALYSIS_DC_H
