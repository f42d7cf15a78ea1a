// The code-density (histogram) test with a sine input, after IEEE 1241
// section 4.1.6.3: transition levels, DNL and INL per code, missing codes,
// and how many samples a stated DNL resolution needs.
//
// With H[k] the count of code k out of S samples and CH[k] = H[0] + .. + H[k],
// the transition level into code k, in units of the sine's amplitude about
// its offset, is
//   T[k] = -cos(pi CH[k-1] / S),   k = 1 .. 2^bits - 1.
// Gain and offset of the input drop out of what follows:
//   Q = (T[last] - T[first]) / (last - first)           (end-point code width)
//   DNL[k] = (T[k+1] - T[k]) / Q - 1                    codes first .. last - 1
//   INL[k] = (T[k] - T[first] - (k - first) Q) / Q       end-point
//   INL_bf[k] = (T[k] - (G k + V)) / G                   least-squares line G k + V
// The sine must overdrive both ends (codes 0 and 2^bits - 1 hit); when it
// does not, the test covers the codes between the lowest and highest hit.
#ifndef ANALYSIS_CODE_DENSITY_H
#define ANALYSIS_CODE_DENSITY_H

#include <cstdint>
#include <vector>

#include "scale.h"

namespace analysis {

struct CodeDensity
{
    uint64_t samples = 0;
    int first = 0, last = 0;            // transitions first .. last are measured
    bool overdriven = false;            // the lowest and highest codes were both hit
    // Whether any code was measured: two codes at least between the lowest
    // and highest hit, and samples in them (else the end-point width is 0).
    // Without, every figure below is 0.
    bool measured = false;
    std::vector<double> transitions;    // T[k] in LSB from T[first] (index = code)
    std::vector<double> dnl;            // per code, LSB; 0 outside first .. last - 1
    std::vector<double> inl;            // end-point, per code (at its lower transition)
    std::vector<double> inlBestFit;
    std::vector<int> missing;           // codes first .. last - 1 with no sample
    double dnlMin = 0, dnlMax = 0, inlMaxAbs = 0, inlBestFitMaxAbs = 0;
    // INL read as a bow: the b of b 4u(1 - u), u = (k - first)/(last - first),
    // fitted by least squares to the end-point INL.
    double bowLsb = 0;

    // Statistics of the estimate, for a confidence c (two-sided, z = Phi^-1((1 + c)/2)):
    // a code expected to hold h samples reads its DNL with a standard
    // deviation of about 1/sqrt(h), so +-z/sqrt(h) bounds it at that confidence.
    double confidence = 0.95, z = 1.96;
    std::vector<double> expected;       // h per code from the sine's density
    std::vector<double> dnlBound;       // z / sqrt(h) per code
    double fewestExpected = 0;          // min h over the measured codes (mid-scale)
    double worstBound = 0;              // z / sqrt(fewestExpected)
    // For a DNL resolution beta at that confidence: z^2 / beta^2 samples in the
    // least-visited code, and S (z^2 / beta^2) / fewestExpected in all
    // (pi 2^(bits-1) z^2 / beta^2 for a sine that just spans the range).
    double resolutionLsb = 0.1;
    double samplesPerCodeNeeded = 0;
    double samplesNeeded = 0;
};

// z for a two-sided confidence c: Phi(z) = (1 + c) / 2.
double zForConfidence(double confidence);

CodeDensity codeDensity(const std::vector<uint64_t> &histogram, const Scale &scale,
                        double confidence = 0.95, double resolutionLsb = 0.1);

} // namespace analysis

#endif // ANALYSIS_CODE_DENSITY_H
