// The converter's imperfections: off by default (the ideal codes, exactly),
// each one as its definition says, and the noise a pure function of the seed
// and the conversion's key.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "analog.h"
#include "converter.h"

namespace board {
namespace {

// The width of one code in volts: 3 V over 1024 codes. It is exact in binary, so `x * kQ` puts a
// whole x right on a code's lower edge, and x.5 in the middle of a code.
constexpr double kQ = 3.0 / 1024;

// Changes only what `set` touches and leaves the other settings at their defaults. A refused
// setting throws from the constructor here, which the EXPECT_THROW tests rely on.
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
    // The sweep starts below 0 V and ends above 3 V, so both clamped ends are compared too. A step
    // is under a third of a code, so no code is jumped over.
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
    // 256.5 + 1.502 = 258.002, just past the edge of 258: a slightly smaller bow would give 257.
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
        // The input sits mid-code, so rounding down takes off half a code on average and the mean
        // of x should be 0.
        double x = double(a.code(500.5 * kQ, uint64_t(k) * 751)) - 500;
        sum += x;
        sum2 += x * x;
        // `a` is asked more often than `b` for the same key, so noise drawn from a running
        // generator would soon make the two differ.
        ASSERT_EQ(a.code(500.5 * kQ, uint64_t(k) * 751), b.code(500.5 * kQ, uint64_t(k) * 751));
        differ += a.code(500.5 * kQ, uint64_t(k) * 751) != c.code(500.5 * kQ, uint64_t(k) * 751);
    }
    double mean = sum / n, rms = std::sqrt(sum2 / n - mean * mean);
    // The mean of 200,000 values with an rms near 2.02 strays by about 0.0045, so 0.02 leaves over
    // four times that.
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
    // Entry k is where code k begins, in code units. With the first and last edges held, uneven
    // widths add no offset or gain.
    EXPECT_DOUBLE_EQ(t[1], 1.0);
    EXPECT_NEAR(t[1023], 1023.0, 1e-9);
    double s2 = 0;
    // Codes 1 to 1022 have an edge on both sides, which gives 1022 widths.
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

// Codes from..to, both included, followed by `more`.
std::vector<int> run(int from, int to, std::vector<int> more = {})
{
    std::vector<int> c;
    for (int k = from; k <= to; ++k)
        c.push_back(k);
    // `more` is appended as it is, neither sorted nor freed of repeats; nested calls build lists
    // with several gaps.
    c.insert(c.end(), more.begin(), more.end());
    return c;
}

TEST(Converter, MissingCodesGiveTheirRangeToTheNearestPresentCodes)
{
    struct Case
    {
        const char *name;
        std::vector<int> missing;
        double dnl, gain, offset;
        std::vector<std::pair<double, int>> probes;  // x in code units, the code expected
    };
    // A gap between present codes splits at its middle: 400 to 600 covers 400.0 to 601.0, so 500.4
    // gives 399 and 500.6 gives 601. A gap at an end has one neighbour, which takes it all. The
    // huge gain and offset give positions no int can hold, yet a present code must still come out.
    const Case cases[] = {
        {"bottom end", {0}, 0, 0, 0, {{0.0, 1}, {1.5, 1}, {2.0, 2}}},
        {"top end", {1023}, 0, 0, 0, {{1024.0, 1022}, {1022.0, 1022}, {1021.9, 1021}}},
        {"both ends", {0, 1023}, 0, 0, 0, {{-5.0, 1}, {1030.0, 1022}}},
        {"run reaching the bottom", run(0, 3), 0, 0, 0, {{0.0, 4}, {4.9, 4}, {5.0, 5}}},
        {"run reaching the top", run(1020, 1023), 0, 0, 0, {{1024.0, 1019}, {1018.9, 1018}, {1019.0, 1019}}},
        {"upper half", run(512, 1023), 0, 0, 0, {{1024.0, 511}, {512.0, 511}, {511.0, 511}, {510.9, 510}}},
        {"all but the bottom code", run(1, 1023), 0, 0, 0, {{0.0, 0}, {512.0, 0}, {1024.0, 0}}},
        {"all but one in the middle", run(0, 699, run(701, 1023)), 0, 0, 0, {{0.0, 700}, {700.5, 700}, {1024.0, 700}}},
        {"all but the top code", run(0, 1022), 0, 0, 0, {{0.0, 1023}, {1024.0, 1023}}},
        {"middle run, half to each side", run(400, 600), 0, 0, 0, {{500.4, 399}, {500.6, 601}, {512.0, 601}}},
        {"middle runs and ends with DNL", run(0, 2, run(300, 310, run(1015, 1023))), 0.3, 0, 0, {{0.0, 3}, {1024.0, 1014}}},
        {"ends with a gain beyond all range", {0, 1023}, 0, 1e308, 0, {{1.0, 1022}, {-1.0, 1}}},
        {"ends with an offset beyond all range", {0, 1023}, 0, 0, -1e300, {{512.0, 1}}},
    };
    // One case; an ASSERT ends only its own sweep.
    auto check = [](const Case &c) {
        ConverterModel m = model([&](auto &s) { s.missing = c.missing, s.dnlLsb = c.dnl, s.gainPercent = c.gain,
                                                s.offsetLsb = c.offset, s.seed = 5; });
        // As a set, so that repeats in the list don't upset the count of present codes below.
        std::set<int> gone(c.missing.begin(), c.missing.end()), seen;
        int last = -1;
        for (double x = -3; x < 1027; x += 0.01) {
            int code = m.code(x * kQ, 0);
            ASSERT_FALSE(gone.count(code)) << "missing code " << code << " at x = " << x;
            ASSERT_GE(code, last) << "codes went down at x = " << x;
            last = code;
            seen.insert(code);
        }
        // Without DNL every present code is at least 1 LSB wide, so the sweep finds it.
        if (c.dnl == 0 && c.gain == 0 && c.offset == 0) {
            EXPECT_EQ(seen.size(), 1024 - gone.size());
        }
        // The probes test exact edges, which the sweep's accumulated steps of 0.01 may miss.
        for (auto [x, code] : c.probes)
            EXPECT_EQ(m.code(x * kQ, 0), code) << "x = " << x;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        check(c);
    }
}

TEST(Converter, MissingEveryCodeIsRefused)
{
    EXPECT_THROW(model([](auto &s) { s.missing = run(0, 1023); }), std::invalid_argument);
    EXPECT_THROW(model([](auto &s) { s.missing = run(0, 1023, {5, 1023}); }), std::invalid_argument) << "repeats";
    // 1025 entries but only 1023 distinct codes: code 0 remains, so a check on the list's length
    // would wrongly refuse this.
    EXPECT_NO_THROW(model([](auto &s) { s.missing = run(1, 1023, {5, 1023}); }));
}

} // namespace
} // namespace board
