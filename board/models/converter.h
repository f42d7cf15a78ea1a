// The converter's imperfections: what turns an input voltage into a code
// when the converter is not ideal. A pure function of the volts, the model's
// settings and a key (the conversion's time), so that the same seed gives
// the same codes on every run, whatever the slicing or fast-forward.
//
// In code units x = v / Q (Q = 3 V / 1024, so an ideal converter gives
// floor(x)), a conversion reads
//   x' = (1 + gain/100) x + offset + inl 4u(1 - u) + noise g,   u = x / 1024 in [0, 1],
// with g a standard Gaussian drawn from (seed, key); then the code is the
// number of transition levels T[1..1023] at or below x'. Ideally T[k] = k;
// with dnl > 0 the widths of codes 1..1022 are 1 + dnl n_k (n_k standard
// Gaussian from the seed, widths at least 0) rescaled so that T[1] = 1 and
// T[1023] = 1023 stay. A missing code never comes: a run of them between two
// present codes gives its span half to each, a run at an end gives all of it
// to the present code beside it; missing every code is refused.
#ifndef BOARD_CONVERTER_H
#define BOARD_CONVERTER_H

#include <cstdint>
#include <vector>

namespace board {

struct ConverterSettings
{
    double noiseLsb = 0;      // Gaussian, RMS, before quantisation
    double offsetLsb = 0;
    double gainPercent = 0;   // gain error: 0 is ideal
    double inlLsb = 0;        // parabolic bow: 0 at both ends, this at mid-scale
    double dnlLsb = 0;        // standard deviation of the code widths
    std::vector<int> missing; // codes that never come
    uint64_t seed = 1;
};

class ConverterModel
{
public:
    ConverterModel() = default;
    // Throws std::invalid_argument for a missing code outside 0..1023 or
    // when every code is missing.
    explicit ConverterModel(ConverterSettings s);

    // The 10-bit code for `volts`; `key` tells conversions apart for the noise.
    uint16_t code(double volts, uint64_t key) const;
    bool ideal() const { return ideal_; }
    const ConverterSettings &settings() const { return s_; }
    // T[k], k = 0..1024 (T[0] = -inf in effect, T[1024] = +inf); empty when every width is 1.
    const std::vector<double> &transitions() const { return t_; }

    // A standard Gaussian, a pure function of (seed, stream, counter).
    static double gaussian(uint64_t seed, uint64_t stream, uint64_t counter);

private:
    ConverterSettings s_;
    bool ideal_ = true;
    std::vector<double> t_;
};

} // namespace board

#endif // BOARD_CONVERTER_H
