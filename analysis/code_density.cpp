/*
 * Turns a histogram of sine samples into transition levels by inverting the sine's cumulative
 * distribution, then reads the linearity errors from them. The steps build on each other: the hit
 * range, the levels, the average code width q, DNL and INL, and last the expected counts that say
 * how far the result can be relied on. An early return leaves measured false and the per-code
 * arrays at full length, filled with zeros.
 */
#include "code_density.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace analysis {

// The tail shrinks as z grows, so too large a tail moves the lower limit up. 0.95 leaves a tail of
// 0.025 and gives 1.96. 200 halvings of 0 .. 40 go beyond the precision of a double.
double zForConfidence(double c)
{
    // Phi(z) = 1 - erfc(z / sqrt 2) / 2; bisection on the tail 1 - Phi(z) = (1 - c) / 2.
    double tail = (1 - c) / 2, lo = 0, hi = 40;
    for (int i = 0; i < 200; ++i) {
        double mid = (lo + hi) / 2;
        if (0.5 * std::erfc(mid / std::numbers::sqrt2) > tail)
            lo = mid;
        else
            hi = mid;
    }
    return (lo + hi) / 2;
}

CodeDensity codeDensity(const std::vector<uint64_t> &h, const Scale &scale, double confidence, double resolutionLsb)
{
    CodeDensity d;
    const int codes = int(h.size());
    d.confidence = confidence;
    d.z = zForConfidence(confidence);
    d.resolutionLsb = resolutionLsb;
    d.transitions.assign(size_t(codes), 0);
    d.dnl.assign(size_t(codes), 0);
    d.inl.assign(size_t(codes), 0);
    d.inlBestFit.assign(size_t(codes), 0);
    d.expected.assign(size_t(codes), 0);
    d.dnlBound.assign(size_t(codes), 0);
    for (uint64_t c : h)
        d.samples += c;
    if (d.samples == 0 || codes < 4)
        return d;
    int lo = 0, hi = codes - 1;
    // Both searches stop inside the array because at least one count is not 0.
    while (h[size_t(lo)] == 0)
        ++lo;
    while (h[size_t(hi)] == 0)
        --hi;
    d.overdriven = lo == 0 && hi == codes - 1 && codes == int(scale.codes());
    // The end codes also collect the sine's peaks, so their widths are unknown and only their
    // inner edges are used. Hits on 0 .. 1023 give first = 1 and last = 1023, which measures codes
    // 1 .. 1022.
    d.first = lo + 1;
    d.last = hi;
    if (d.last - d.first < 2)
        return d;

    const double S = double(d.samples);
    std::vector<double> t(size_t(codes), 0.0);
    double ch = 0;
    for (int k = 1; k < codes; ++k) {
        ch += double(h[size_t(k - 1)]);
        t[size_t(k)] = -std::cos(std::numbers::pi * ch / S);
    }
    const double q = (t[size_t(d.last)] - t[size_t(d.first)]) / double(d.last - d.first);
    // q is 0 when all samples lie in the two end codes, since the cumulative count then stays
    // level between them.
    if (!(q > 0))
        return d;
    d.measured = true;
    for (int k = d.first; k <= d.last; ++k) {
        d.transitions[size_t(k)] = (t[size_t(k)] - t[size_t(d.first)]) / q;
        d.inl[size_t(k)] = d.transitions[size_t(k)] - double(k - d.first);
    }
    for (int k = d.first; k < d.last; ++k) {
        d.dnl[size_t(k)] = (t[size_t(k + 1)] - t[size_t(k)]) / q - 1;
        // An empty code adds nothing to the cumulative count, so its two transitions coincide and
        // its DNL is -1.
        if (h[size_t(k)] == 0)
            d.missing.push_back(k);
    }

    // Best-fit line through T[k] against k.
    double n = 0, sk = 0, st = 0, skk = 0, skt = 0;
    for (int k = d.first; k <= d.last; ++k) {
        double x = k, y = d.transitions[size_t(k)];
        n += 1, sk += x, st += y, skk += x * x, skt += x * y;
    }
    const double g = (n * skt - sk * st) / (n * skk - sk * sk), v = (st - g * sk) / n;
    for (int k = d.first; k <= d.last; ++k)
        d.inlBestFit[size_t(k)] = (d.transitions[size_t(k)] - (g * k + v)) / g;

    // Bow: least squares of INL[k] on 4u(1 - u).
    double sbb = 0, sbi = 0;
    for (int k = d.first; k <= d.last; ++k) {
        double u = double(k - d.first) / double(d.last - d.first), b = 4 * u * (1 - u);
        sbb += b * b;
        sbi += b * d.inl[size_t(k)];
    }
    d.bowLsb = sbb > 0 ? sbi / sbb : 0;

    d.dnlMin = d.dnlMax = d.dnl[size_t(d.first)];
    for (int k = d.first; k < d.last; ++k) {
        d.dnlMin = std::min(d.dnlMin, d.dnl[size_t(k)]);
        d.dnlMax = std::max(d.dnlMax, d.dnl[size_t(k)]);
    }
    for (int k = d.first; k <= d.last; ++k) {
        d.inlMaxAbs = std::max(d.inlMaxAbs, std::fabs(d.inl[size_t(k)]));
        d.inlBestFitMaxAbs = std::max(d.inlBestFitMaxAbs, std::fabs(d.inlBestFit[size_t(k)]));
    }

    // Expected counts of an ideal code at each place: the sine's density
    // 1 / (pi sqrt(1 - T^2)) over a width q, at the code's middle.
    d.fewestExpected = S;
    for (int k = d.first; k < d.last; ++k) {
        // The middles are evenly spaced by q, so a code's own width error does not shift the place
        // where its count is predicted.
        double mid = t[size_t(d.first)] + (double(k - d.first) + 0.5) * q;
        mid = std::clamp(mid, -1.0 + 1e-12, 1.0 - 1e-12);
        double e = S * q / (std::numbers::pi * std::sqrt(1 - mid * mid));
        d.expected[size_t(k)] = e;
        d.dnlBound[size_t(k)] = d.z / std::sqrt(e);
        d.fewestExpected = std::min(d.fewestExpected, e);
    }
    d.worstBound = d.z / std::sqrt(d.fewestExpected);
    d.samplesPerCodeNeeded = d.z * d.z / (resolutionLsb * resolutionLsb);
    // Expected counts grow in proportion to S. At z = 1.96 and 0.1 LSB a code needs 384 samples;
    // if 100000 samples put 64 in the sparsest code, 600000 are needed.
    d.samplesNeeded = S * d.samplesPerCodeNeeded / d.fewestExpected;
    return d;
}

} // namespace analysis
