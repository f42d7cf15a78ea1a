// The converter's scale: how many bits, and the volts its codes span.
#ifndef ANALYSIS_SCALE_H
#define ANALYSIS_SCALE_H

#include <cmath>

namespace analysis {

struct Scale
{
    int bits = 10;
    double fullScaleVolts = 3.0;

    double codes() const { return std::ldexp(1.0, bits); }           // 2^bits
    double lsbVolts() const { return fullScaleVolts / codes(); }      // Q = FSR / 2^bits
    // The volts a code stands for, as the capture tool writes them: code x Q.
    double volts(double code) const { return code * lsbVolts(); }
    // Power of a full-scale sine in codes^2: (2^bits / 2)^2 / 2.
    double fullScalePower() const { return codes() * codes() / 8.0; }
};

} // namespace analysis

#endif // ANALYSIS_SCALE_H
