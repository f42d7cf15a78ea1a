// Synthetic captures for the measurement tests: a continuous input in code
// units (x = v / Q, so that an ideal converter gives floor(x)) quantised to
// 10 bits, optionally with Gaussian noise before quantisation.
#ifndef TESTS_ANALYSIS_SYNTH_H
#define TESTS_ANALYSIS_SYNTH_H

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

#include "aggregate.h"

namespace synth {

inline constexpr double kPi = std::numbers::pi;
inline constexpr double kRate = 6e6 / 751;   // the board's timer rate
inline constexpr size_t kN = 64;

inline double quantise(double x) { return std::clamp(std::floor(x), 0.0, 1023.0); }

// One capture of u(phase) (phase in cycles), J cycles over N samples, from
// phase0, scaled by amp about centre, noise s LSB RMS before quantising.
inline analysis::Capture capture(const std::function<double(double)> &u, double cycles, double phase0, double amp,
                                 double centre, double s = 0, std::mt19937_64 *rng = nullptr)
{
    analysis::Capture c(kN);
    std::normal_distribution<double> g(0.0, 1.0);
    for (size_t n = 0; n < kN; ++n) {
        double x = centre + amp * u(phase0 + cycles * double(n) / double(kN));
        if (s > 0)
            x += s * g(*rng);
        c[n] = quantise(x);
    }
    return c;
}

inline double sine(double p) { return std::sin(2 * kPi * p); }
inline double triangle(double p)
{
    double q = p + 0.25;
    q -= std::floor(q);
    return 1.0 - 4.0 * std::fabs(q - 0.5);
}
inline double square(double p) { return p - std::floor(p) < 0.5 ? 1.0 : -1.0; }

// K captures at random starting phases.
inline std::vector<analysis::Capture> captures(const std::function<double(double)> &u, double cycles, double amp,
                                               double centre, double s, int k, uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> ph(0.0, 1.0);
    std::vector<analysis::Capture> out;
    for (int i = 0; i < k; ++i)
        out.push_back(capture(u, cycles, ph(rng), amp, centre, s, &rng));
    return out;
}

} // namespace synth

#endif // TESTS_ANALYSIS_SYNTH_H
