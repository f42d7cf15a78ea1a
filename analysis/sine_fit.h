// Sine fits after IEEE 1057 (sections 4.1.3.1 and 4.1.3.3), and the figures
// of merit that follow from them (IEEE 1057 / IEEE 1241 SINAD and ENOB).
//
// Model, with t[n] = n / fs from the capture's first sample:
//   y[n] = A cos(w t[n]) + B sin(w t[n]) + C  =  R cos(w t[n] + theta) + C,
//   R = sqrt(A^2 + B^2), theta = atan2(-B, A).
#ifndef ANALYSIS_SINE_FIT_H
#define ANALYSIS_SINE_FIT_H

#include <span>
#include <vector>

#include "scale.h"

namespace analysis {

struct SineFit
{
    size_t n = 0;
    int parameters = 3;             // 3: frequency given; 4: frequency fitted too
    int iterations = 0;             // of the four-parameter fit
    bool converged = true;
    double frequencyHz = 0;
    double a = 0, b = 0;            // cosine and sine coefficients, codes
    double amplitude = 0;           // R, codes (peak)
    double phase = 0;               // theta, radians, at the first sample
    double offset = 0;              // C, codes
    double residualRms = 0;         // sqrt(sum r[n]^2 / N)
    std::vector<double> residuals;  // r[n] = y[n] - fit[n]
    double value(double seconds) const;
};

// The frequency of the strongest tone: the peak of the mean-removed DFT on a
// grid 16 times finer than fs/N, which is close enough to start the
// four-parameter fit.
double estimateFrequency(std::span<const double> y, double rateHz);

// The fewest samples a fit of p parameters is taken from: 2p, so that the
// residual keeps at least as many degrees of freedom (N - p) as the fit took
// out, and sum r^2 / (N - p) is not a figure of one or two samples.
inline constexpr size_t sineFitMinimumSamples(int parameters) { return 2 * size_t(parameters); }

// Three-parameter fit with a known frequency: linear least squares on
// D = [cos(w t) sin(w t) 1], x = (D^T D)^-1 D^T y.
SineFit fitSine3(std::span<const double> y, double rateHz, double freqHz);

// Four-parameter fit: from a start frequency (estimateFrequency when 0),
// iterate the linearised model with the column
// -A t sin(w t) + B t cos(w t) for the frequency step until it is below
// 1e-9 of the sample rate. The frequency stays within 0 .. fs/2; a fit whose
// step would leave it has not converged.
SineFit fitSine4(std::span<const double> y, double rateHz, double freqHz = 0);

struct SineQuality
{
    double signalPower = 0;   // R^2 / 2, codes^2
    double nadPower = 0;      // noise and distortion: sum r^2 / (N - p), codes^2
    double sinadDb = 0;       // 10 log10(signalPower / nadPower)
    double enob = 0;          // log2(2^bits / (sqrt(12) * sqrt(nadPower)))  (IEEE 1241)
};

// The residual power is corrected for the p parameters the fit took out of N
// samples: sum r^2 / (N - p) rather than / N, which would read the noise low
// by N / (N - p) (0.2 dB for 3 of 64).
SineQuality sineQuality(const SineFit &fit, const Scale &scale);
// The same from powers already averaged over captures.
SineQuality sineQuality(double signalPower, double nadPower, const Scale &scale);

} // namespace analysis

#endif // ANALYSIS_SINE_FIT_H
