// The converter's imperfections: off by default (the ideal codes, exactly),
// each one as its definition says, and the noise a pure function of the seed
// and the conversion's key.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "analog.h"
#include "converter.h"

namespace board {
namespace {

constexpr double kQ = 3.0 / 1024;

template <class F>
ConverterModel model(F set)
{
    ConverterSettings s;
    set(s);
    return ConverterModel(s);
}

TEST(Converter, ByDefaultTheCodesAreTheIdealOnes)
{
    ConverterModel m;
    EXPECT_TRUE(m.ideal());
    for (double v = -0.1; v < 3.1; v += 0.000917)
        ASSERT_EQ(m.code(v, uint64_t(v * 1e6)), adcCode(v)) << v;
}

TEST(Converter, OffsetShiftsEveryCode)
{
    ConverterModel m = model([](auto &s) { s.offsetLsb = 3.0; });
    EXPECT_EQ(m.code(100.5 * kQ, 0), 103);
    EXPECT_EQ(m.code(0.0, 0), 3);
    EXPECT_EQ(m.code(1022.5 * kQ, 0), 1023) << "clamped at the top";
}

TEST(Converter, GainErrorScalesFromZeroVolts)
{
    ConverterModel m = model([](auto &s) { s.gainPercent = 1.0; });
    EXPECT_EQ(m.code(0.2 * kQ, 0), 0);
    EXPECT_EQ(m.code(800.5 * kQ, 0), 808);   // 800.5 x 1.01 = 808.5
}

TEST(Converter, InlBowIsZeroAtTheEndsAndItsPeakAtMidScale)
{
    ConverterModel m = model([](auto &s) { s.inlLsb = 2.0; });
    EXPECT_EQ(m.code(512.5 * kQ, 0), 514);
    EXPECT_EQ(m.code(0.5 * kQ, 0), 0);
    EXPECT_EQ(m.code(1023.5 * kQ, 0), 1023);
    EXPECT_EQ(m.code(256.5 * kQ, 0), 258);   // 4 u (1 - u) = 3/4 at a quarter: +1.5
}

TEST(Converter, NoiseIsGaussianWithTheGivenRmsAndRepeatsPerSeedAndKey)
{
    auto noisy = [](uint64_t seed) { return model([&](auto &s) { s.noiseLsb = 2.0, s.seed = seed; }); };
    ConverterModel a = noisy(7), b = noisy(7), c = noisy(8);
    double sum = 0, sum2 = 0;
    int differ = 0;
    const int n = 200000;
    for (int k = 0; k < n; ++k) {
        double x = double(a.code(500.5 * kQ, uint64_t(k) * 751)) - 500;
        sum += x;
        sum2 += x * x;
        ASSERT_EQ(a.code(500.5 * kQ, uint64_t(k) * 751), b.code(500.5 * kQ, uint64_t(k) * 751));
        differ += a.code(500.5 * kQ, uint64_t(k) * 751) != c.code(500.5 * kQ, uint64_t(k) * 751);
    }
    double mean = sum / n, rms = std::sqrt(sum2 / n - mean * mean);
    EXPECT_NEAR(mean, 0.0, 0.02);
    EXPECT_NEAR(rms, std::sqrt(4.0 + 1.0 / 12), 0.02) << "the noise with the quantisation's 1/12";
    EXPECT_GT(differ, n / 2) << "another seed, other noise";
}

TEST(Converter, DnlWidthsHaveTheGivenSpreadAndKeepTheEnds)
{
    auto widths = [] { return model([](auto &s) { s.dnlLsb = 0.3, s.seed = 3; }); };
    ConverterModel m = widths();
    const auto &t = m.transitions();
    ASSERT_EQ(t.size(), 1024u);
    EXPECT_DOUBLE_EQ(t[1], 1.0);
    EXPECT_NEAR(t[1023], 1023.0, 1e-9);
    double s2 = 0;
    for (int k = 1; k < 1023; ++k)
        s2 += (t[k + 1] - t[k] - 1) * (t[k + 1] - t[k] - 1);
    EXPECT_NEAR(std::sqrt(s2 / 1022), 0.3, 0.03);
    EXPECT_EQ(widths().transitions(), t);
}

TEST(Converter, MissingCodesNeverComeAndTheirNeighboursDo)
{
    ConverterModel m = model([](auto &s) { s.missing = {300, 301, 0}; });
    std::set<int> seen;
    for (double x = -1; x < 1025; x += 0.01)
        seen.insert(m.code(x * kQ, 0));
    EXPECT_FALSE(seen.count(300));
    EXPECT_FALSE(seen.count(301));
    EXPECT_FALSE(seen.count(0));
    EXPECT_TRUE(seen.count(299));
    EXPECT_TRUE(seen.count(302));
    EXPECT_TRUE(seen.count(1));
    EXPECT_EQ(seen.size(), 1024u - 3);
    EXPECT_THROW(model([](auto &s) { s.missing = {1024}; }), std::invalid_argument);
}

} // namespace
} // namespace board
