#include "converter.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "analog.h"

namespace board {

namespace {

constexpr int kCodes = 1024;

uint64_t mix(uint64_t x)
{
    // splitmix64's finaliser: a counter-based generator, one value per input.
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x;
}

double unit(uint64_t x) { return (double(x >> 11) + 0.5) / double(1ull << 53); }  // (0, 1)

} // namespace

double ConverterModel::gaussian(uint64_t seed, uint64_t stream, uint64_t counter)
{
    // Box-Muller on two uniforms drawn from (seed, stream, counter).
    uint64_t k = mix(mix(seed * 0x9E3779B97F4A7C15ull + stream) ^ counter);
    double u1 = unit(mix(k + 1)), u2 = unit(mix(k + 2));
    return std::sqrt(-2 * std::log(u1)) * std::cos(2 * std::numbers::pi * u2);
}

ConverterModel::ConverterModel(ConverterSettings s) : s_(std::move(s))
{
    std::vector<bool> gone(kCodes, false);
    for (int c : s_.missing) {
        if (c < 0 || c >= kCodes)
            throw std::invalid_argument("missing code " + std::to_string(c) + " is outside 0..1023");
        gone[size_t(c)] = true;
    }
    if (std::find(gone.begin(), gone.end(), false) == gone.end())
        throw std::invalid_argument("every code from 0 to 1023 is missing: the converter would have none to give");
    ideal_ = s_.noiseLsb == 0 && s_.offsetLsb == 0 && s_.gainPercent == 0 && s_.inlLsb == 0 && s_.dnlLsb == 0 &&
             s_.missing.empty();
    if (s_.dnlLsb == 0 && s_.missing.empty())
        return;
    // Widths of codes 1..1022; codes 0 and 1023 are open-ended.
    std::vector<double> w(kCodes, 1.0);
    for (int k = 1; k < kCodes - 1; ++k)
        w[size_t(k)] = std::max(0.0, 1.0 + s_.dnlLsb * gaussian(s_.seed, 1, uint64_t(k)));
    double sum = 0;
    for (int k = 1; k < kCodes - 1; ++k)
        sum += w[size_t(k)];
    for (int k = 1; k < kCodes - 1; ++k)
        w[size_t(k)] *= double(kCodes - 2) / sum;
    // The transitions before any code goes missing: edge[k] = 1 + widths of codes 1..k-1.
    std::vector<double> edge(kCodes, 0.0);
    double level = 1;
    for (int k = 1; k < kCodes; ++k) {
        edge[size_t(k)] = level;
        level += w[size_t(k)];
    }
    // Codes present keep their own range. The span of a run of missing codes
    // between two present ones goes half to each, so every transition in
    // between meets at its middle; a run at an end goes whole to the one
    // present code beside it (the transitions before the lowest present code
    // at -inf, those after the highest at +inf).
    t_.assign(kCodes, INFINITY);
    t_[0] = -INFINITY;
    int below = -1;  // the last present code so far
    for (int k = 0; k < kCodes; ++k) {
        if (gone[size_t(k)])
            continue;
        double at = below < 0 ? -INFINITY : (edge[size_t(below + 1)] + edge[size_t(k)]) / 2;
        for (int j = std::max(1, below + 1); j <= k; ++j)
            t_[size_t(j)] = at;
        below = k;
    }
}

uint16_t ConverterModel::code(double volts, uint64_t key) const
{
    if (ideal_)
        return adcCode(volts);
    double x = volts / 3.0 * 1024.0;
    double u = std::clamp(x / kCodes, 0.0, 1.0);
    double y = (1 + s_.gainPercent / 100) * x + s_.offsetLsb + s_.inlLsb * 4 * u * (1 - u);
    if (s_.noiseLsb != 0)
        y += s_.noiseLsb * gaussian(s_.seed, 0, key);
    // Beyond every finite transition, and never at an infinite one: a code
    // pushed to +-inf by a missing end never comes, however large the gain.
    y = std::clamp(y, -1.0, double(kCodes + 1));
    if (t_.empty())
        return uint16_t(std::clamp(std::floor(y), 0.0, double(kCodes - 1)));
    // The number of transitions T[1..1023] at or below y.
    auto it = std::upper_bound(t_.begin() + 1, t_.end(), y);
    return uint16_t(it - (t_.begin() + 1));
}

} // namespace board
