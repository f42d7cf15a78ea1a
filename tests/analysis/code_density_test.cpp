// The code-density test against known transfer functions: an ideal
// converter (DNL within the statistical bound of the samples taken), one
// with a missing code, and one with a parabolic bow.
#include <gtest/gtest.h>

#include <cstdio>

#include "code_density.h"
#include "synth.h"

namespace {

using namespace analysis;
using namespace synth;

const Scale kScale{};

// A long record of a sine overdriving both ends; phases from a Weyl sequence
// (an input incommensurate with the rate), or drawn at random.
std::vector<uint64_t> histogram(const std::function<double(double)> &transfer, size_t samples, bool random,
                                uint64_t seed = 1)
{
    std::vector<uint64_t> h(1024, 0);
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    const double step = (std::sqrt(5.0) - 1) / 2;
    double p = 0.1;
    for (size_t i = 0; i < samples; ++i) {
        p = random ? u(rng) : p + step - std::floor(p + step);
        double x = 512 + 530 * std::sin(2 * kPi * p);
        ++h[size_t(quantise(transfer(x)))];
    }
    return h;
}

double ideal(double x) { return x; }

TEST(CodeDensity, IdealConverterShowsDnlWithinTheStatisticalBound)
{
    const size_t samples = 2'000'000;
    CodeDensity d = codeDensity(histogram(ideal, samples, true), kScale, 0.95);
    ASSERT_TRUE(d.overdriven);
    EXPECT_TRUE(d.missing.empty());
    int outside95 = 0;
    // With 1022 codes, a bound at 1 - 0.001/1022 holds for all of them at 99.9 %.
    const double zAll = zForConfidence(1 - 0.001 / 1022);
    for (int k = d.first; k < d.last; ++k) {
        outside95 += std::fabs(d.dnl[size_t(k)]) > d.dnlBound[size_t(k)];
        EXPECT_LT(std::fabs(d.dnl[size_t(k)]), d.dnlBound[size_t(k)] / d.z * zAll) << "code " << k;
    }
    double share = double(outside95) / double(d.last - d.first);
    std::printf("figure: ideal DNL, %zu samples: %.3f..%.3f LSB, bound +-%.3f at 95%%; %.1f%% of codes outside (theory 5%%)\n",
                samples, d.dnlMin, d.dnlMax, d.worstBound, 100 * share);
    EXPECT_GT(share, 0.02);
    EXPECT_LT(share, 0.08);
    // Fewest expected per code: S q / pi with q = 2/(2 x 530) in units of the amplitude.
    EXPECT_NEAR(d.fewestExpected, samples / (kPi * 530), samples / (kPi * 530) * 0.01);
    EXPECT_NEAR(d.samplesPerCodeNeeded, 1.96 * 1.96 / 0.01, 0.1);
}

TEST(CodeDensity, AMissingCodeIsFoundAtItsCodeAndNowhereElse)
{
    // Code 300 never comes: its width goes half to each neighbour.
    auto transfer = [](double x) { return std::floor(x) == 300 ? (x - 300 < 0.5 ? 299.5 : 301.5) : x; };
    CodeDensity d = codeDensity(histogram(transfer, 2'000'000, false), kScale);
    ASSERT_EQ(d.missing.size(), 1u);
    EXPECT_EQ(d.missing[0], 300);
    EXPECT_NEAR(d.dnl[300], -1.0, 1e-12);
    EXPECT_NEAR(d.dnl[299], 0.5, 0.05);
    EXPECT_NEAR(d.dnl[301], 0.5, 0.05);
    std::printf("figure: missing code 300: DNL %.3f, 299 %+.3f, 301 %+.3f (theory -1, +0.5, +0.5)\n", d.dnl[300],
                d.dnl[299], d.dnl[301]);
}

TEST(CodeDensity, AParabolicBowIsReadAsTheEndPointInl)
{
    // x' = x + b 4u(1 - u), u = x / 1024: zero at both ends, b at mid-scale.
    const double b = 1.5;
    auto transfer = [&](double x) {
        double u = std::clamp(x / 1024, 0.0, 1.0);
        return x + b * 4 * u * (1 - u);
    };
    CodeDensity d = codeDensity(histogram(transfer, 4'000'000, false), kScale);
    EXPECT_TRUE(d.missing.empty());
    // Codes move down the curve: a transition at ideal level k is reached by
    // an input b 4u(1-u) lower, so the INL is -b 4u(1-u).
    std::printf("figure: bow %.2f LSB: fitted %.3f, end-point INL at mid-scale %.3f, best-fit max %.3f\n", b,
                -d.bowLsb, -d.inl[512], d.inlBestFitMaxAbs);
    EXPECT_NEAR(-d.bowLsb, b, 0.05);
    EXPECT_NEAR(-d.inl[512], b, 0.1);
    EXPECT_NEAR(d.inlMaxAbs, b, 0.1);
    // The best line through the bow is its mean, 2/3 b: what is left peaks at the ends, at 2/3 b.
    EXPECT_NEAR(d.inlBestFitMaxAbs, 2.0 / 3 * b, 0.1);
}

TEST(CodeDensity, AHistogramWithNoSampleInsideItsRangeMeasuresNoCode)
{
    // Two samples far apart leave the end-point width 0, where the DNL was
    // 0/0; a steady input hits too few codes. Neither measures a code, and
    // no figure is NaN; a few samples inside the range do.
    struct Case
    {
        std::vector<std::pair<int, uint64_t>> counts;   // code, samples
        bool measured;
    } cases[] = {
        {{{500, 1}, {700, 1}}, false},
        {{{500, 40}, {700, 24}}, false},
        {{{409, 60}, {410, 4}}, false},
        {{{409, 30}, {410, 30}, {411, 4}}, false},
        {{{500, 1}, {600, 1}, {700, 1}}, true},
        {{{408, 10}, {409, 20}, {410, 20}, {411, 10}}, true},
    };
    for (const Case &c : cases) {
        std::vector<uint64_t> h(1024, 0);
        for (auto [code, n] : c.counts)
            h[size_t(code)] = n;
        CodeDensity d = codeDensity(h, kScale);
        const std::string what = std::to_string(c.counts.size()) + " codes from " + std::to_string(c.counts[0].first);
        EXPECT_EQ(d.measured, c.measured) << what;
        for (double v : d.dnl)
            ASSERT_TRUE(std::isfinite(v)) << what;
        for (double v : {d.dnlMin, d.dnlMax, d.inlMaxAbs, d.bowLsb})
            EXPECT_TRUE(std::isfinite(v)) << what;
    }
}

TEST(CodeDensity, ZForConfidence)
{
    EXPECT_NEAR(zForConfidence(0.95), 1.959964, 1e-5);
    EXPECT_NEAR(zForConfidence(0.99), 2.575829, 1e-5);
}

} // namespace
