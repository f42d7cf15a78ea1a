// veltrane-scope --measure end to end: the converter's imperfections set on
// the in-process board are found again by the tool; a CSV the tool wrote
// gives the same figures read back; a bad row is named by its row.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "process.h"

namespace {

// Both directories come from macros that the build must define as string literals. The tests run
// the real executable on the real firmware image, so both have to be built before any of these
// tests can pass.
const std::string kScope = std::string(VELTRANE_BIN_DIR) + "/veltrane-scope";
const std::string kImage = std::string(VELTRANE_FIRMWARE_DIR) + "/veltrane.elf";
// The timer reloads every 750 + 1 cycles of the 6 MHz clock.
const double kRate = 6e6 / 751;
// The text of kRate as the tool receives it on its command line. It must be changed together with
// kRate: expected cycles are worked out from the number, while the tool works from this text.
const std::string kRateArg = "7989.3475366178";
// 7 cycles in 64 samples: coherent.
const double kCoherentHz = 7 * kRate / 64;
// 7 x 7989.3475 / 64 = 873.8349 Hz. Because 7 and 64 share no factor, the 64 samples of a capture
// fall on 64 different phases of the sine.
const std::string kCoherentArg = "873.8348868175";

// The process id and the running test's name keep tests that run in parallel out of each other's
// files. It must be called from within a test, since current_test_info() is null outside one. A
// parameterised test's name contains a slash, which is why the whole chain of directories is
// created.
std::filesystem::path tempDir()
{
    auto d = std::filesystem::temp_directory_path() /
             ("veltrane-measure-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(d);
    return d;
}

// What one run of the tool leaves behind: its exit state and output, and the "measurements" object
// of its JSON. The latter stays null if the JSON file cannot be opened.
struct Tool
{
    testsupport::RunResult run;
    nlohmann::json measurements;
};

// Runs the tool for a measurement that is expected to succeed; tests of a refusal call
// testsupport::run themselves, because a nonzero status is a failure here. The check is an EXPECT
// because a gtest ASSERT can only be used in a function returning void, so the caller gets a Tool
// even after a failed run.
Tool scope(std::vector<std::string> args, const std::filesystem::path &json)
{
    args.insert(args.begin(), kScope);
    args.insert(args.end(), {"--json", json.string(), "--no-plot"});
    testsupport::RunOptions o;
    o.argv = args;
    o.timeout = std::chrono::milliseconds(100000);
    Tool t;
    t.run = testsupport::run(o);
    EXPECT_TRUE(t.run.exited && t.run.status == 0) << t.run.err;
    std::ifstream f(json);
    if (f)
        t.measurements = nlohmann::json::parse(f)["measurements"];
    return t;
}

// Builds the arguments of a run on the board, without the program's name, which scope() or the
// caller puts in front. The input is text such as "sine:875,1.4,1.5": frequency in Hz, amplitude
// and centre in volts.
std::vector<std::string> board(std::vector<std::string> more, int captures, const std::string &input)
{
    std::vector<std::string> a{"--board", kImage, "--adc1", input, "--captures", std::to_string(captures),
                               "--rate", kRateArg};
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

TEST(MeasureTool, OffsetAndGainSetOnTheBoardAreRecoveredBySineFits)
{
    struct Case
    {
        std::vector<std::string> converter;
        double offsetLsb, gainPercent;
    } cases[] = {
        {{}, 0, 0},
        {{"--adc-offset", "2.7"}, 2.7, 0},
        {{"--adc-offset", "-4.2"}, -4.2, 0},
        {{"--adc-gain", "0.8"}, 0, 0.8},
        {{"--adc-gain", "-1.5", "--adc-offset", "1.3"}, 1.3, -1.5},
    };
    auto dir = tempDir();
    for (const Case &c : cases) {
        // 1.4 V is 1.4 / (3 / 1024) = 478 codes about code 512, so even with 0.8 % more gain or an
        // offset of a few codes the peaks stay within 0..1023. A clipped sine would bias both
        // fitted figures.
        auto args = board(c.converter, 50, "sine:" + kCoherentArg + ",1.4,1.5");
        args.insert(args.end(), {"--measure", "sine", "--freq", kCoherentArg});
        Tool t = scope(args, dir / "m.json");
        double off = t.measurements["offset_lsb"], gain = t.measurements["gain_error_percent"];
        std::printf("figure: board offset %+.2f LSB, gain %+.2f %%: measured %+.3f LSB, %+.4f %%\n", c.offsetLsb,
                    c.gainPercent, off, gain);
        EXPECT_NEAR(off, c.offsetLsb, 0.5) << c.converter.size();
        // 0.1 % of an amplitude of 478 codes is about half a code, so this tolerance is about as
        // tight as the one on the offset.
        EXPECT_NEAR(gain, c.gainPercent, 0.1) << c.converter.size();
    }
    std::filesystem::remove_all(dir);
}

TEST(MeasureTool, SinadOfTheBoardFollowsItsNoise)
{
    auto dir = tempDir();
    const double amp = 1.4 / (3.0 / 1024);   // codes
    // At 0 LSB no noise option is passed, leaving the quantisation error as the only noise.
    for (double s : {0.0, 0.7, 2.0, 5.0}) {
        // A full-scale sine for the ideal converter, so that its SINAD is 6.02 x 10 + 1.76 dB.
        std::string input = s == 0 ? "sine:" + kCoherentArg + ",1.4999,1.5" : "sine:" + kCoherentArg + ",1.4,1.5";
        // 1.4999 V is 511.97 codes, so the peak reaches 1023.97 and still quantises to 1023
        // without clipping.
        double a = s == 0 ? 1.4999 / (3.0 / 1024) : amp;
        // The converter's noise and the quantisation error add as powers, the latter being 1/12
        // LSB squared for an error spread evenly over one code. For 2 LSB: 477.87 / sqrt(2) =
        // 337.9 over sqrt(4 + 1/12) = 2.02 gives 44.5 dB. For the ideal case the same formula
        // gives 62.0 dB.
        double want = 20 * std::log10((a / std::sqrt(2.0)) / std::sqrt(s * s + 1.0 / 12));
        std::vector<std::string> conv;
        if (s > 0)
            conv = {"--adc-noise", std::to_string(s), "--adc-seed", "11"};
        auto args = board(conv, 200, input);
        args.insert(args.end(), {"--measure", "sine"});
        Tool t = scope(args, dir / "m.json");
        double sinad = t.measurements["sinad_db"], enob = t.measurements["enob_bits"];
        std::printf("figure: board noise %.1f LSB: SINAD %.3f dB (theory %.3f), ENOB %.3f\n", s, sinad, want, enob);
        EXPECT_NEAR(sinad, want, 0.5) << s;
        if (s == 0) {
            EXPECT_NEAR(enob, 10, 0.1);
        }
    }
    std::filesystem::remove_all(dir);
}

TEST(MeasureTool, SpectrumNoiseFiguresAreMeasuredOrSaidToBeMissing)
{
    // Blackman-Harris at 7.009 cycles leaves bins for the noise; at 5.01 the
    // lobes take them all, and the report and JSON say so rather than print
    // inf or nan.
    struct Case
    {
        std::string freq;
        // 875 x 64 / 7989.35 = 7.009 cycles in a capture, and 625.416 x 64 / 7989.35 = 5.01.
        // Neither is whole, so both cases take the Blackman-Harris window.
        bool noiseLeft;
    } cases[] = {{"875", true}, {"625.4161118508655", false}};
    auto dir = tempDir();
    const double want = 20 * std::log10((1.4 / (3.0 / 1024) / std::sqrt(2.0)) / std::sqrt(1.0 / 12));
    for (const Case &c : cases) {
        auto args = board({"--measure", "spectrum", "--freq", c.freq}, 50, "sine:" + c.freq + ",1.4,1.5");
        Tool t = scope(args, dir / "m.json");
        EXPECT_EQ(t.measurements["window"], "blackman-harris-4") << c.freq;
        // The search covers the whole report, so a word that merely contains "inf" or "nan" would
        // fail it too.
        EXPECT_EQ(t.run.out.find("inf"), std::string::npos) << c.freq << ":\n" << t.run.out;
        EXPECT_EQ(t.run.out.find("nan"), std::string::npos) << c.freq << ":\n" << t.run.out;
        if (c.noiseLeft) {
            // Must stop the test here: converting a JSON null to double below would throw instead
            // of reporting which frequency failed.
            ASSERT_TRUE(t.measurements["snr_db"].is_number()) << c.freq;
            EXPECT_GT(int(t.measurements["noise_bins"]), 0) << c.freq;
            EXPECT_NEAR(double(t.measurements["snr_db"]), want, 0.7) << c.freq;
            EXPECT_TRUE(t.measurements["floor_db_per_bin"].is_number()) << c.freq;
        } else {
            EXPECT_EQ(t.measurements["noise_bins"], 0) << c.freq;
            // JSON has no NaN, so a figure that could not be measured is expected as null, with
            // the key read the same way as for a measured one.
            EXPECT_TRUE(t.measurements["snr_db"].is_null()) << c.freq;
            EXPECT_TRUE(t.measurements["sinad_db"].is_null()) << c.freq;
            EXPECT_TRUE(t.measurements["floor_db_per_bin"].is_null()) << c.freq;
            EXPECT_NE(t.run.out.find("SNR        not measured"), std::string::npos) << t.run.out;
        }
    }
    std::filesystem::remove_all(dir);
}

TEST(MeasureTool, SpectrumSinadCombinesItsSnrAndThd)
{
    // The ideal converter's harmonics hold no more than the floor: THD is
    // said to be below it and SINAD equals SNR; a bow's second harmonic
    // stands above it and lowers SINAD by its share.
    struct Case
    {
        std::vector<std::string> converter;
        bool distortion;
    } cases[] = {{{}, false}, {{"--adc-inl", "3", "--adc-noise", "0.5"}, true}};
    auto dir = tempDir();
    for (const Case &c : cases) {
        auto args = board(c.converter, 50, "sine:" + kCoherentArg + ",1.4,1.5");
        args.insert(args.end(), {"--measure", "spectrum"});
        Tool t = scope(args, dir / "m.json");
        double snr = t.measurements["snr_db"], sinad = t.measurements["sinad_db"];
        EXPECT_LE(sinad, snr) << c.distortion;
        EXPECT_EQ(t.measurements["thd_below_floor"], !c.distortion);
        if (c.distortion) {
            double thd = t.measurements["thd_db"];
            // With u = 1/2 + (477.87 / 1024) sin, the bow 3 x 4u(1 - u) equals 3 - 3 x 0.871
            // sin^2. Since sin^2 is half a constant and half a cosine at twice the frequency, the
            // second harmonic is 1.307 codes, and 20 log10(1.307 / 477.87) = -51.3 dB.
            EXPECT_NEAR(thd, -51.3, 1.0);
            // SNR is a ratio of signal to noise and THD one of distortion to signal, hence the
            // opposite signs in the exponents. The tolerance of 1e-9 dB holds only if the JSON
            // carries the figures unrounded and all three rest on the same estimates.
            EXPECT_NEAR(sinad, -10 * std::log10(std::pow(10, -snr / 10) + std::pow(10, thd / 10)), 1e-9);
        } else {
            EXPECT_TRUE(t.measurements["thd_db"].is_null());
            EXPECT_NEAR(sinad, snr, 1e-9);
            EXPECT_NE(t.run.out.find("THD        below the floor"), std::string::npos) << t.run.out;
        }
    }
    std::filesystem::remove_all(dir);
}

TEST(MeasureTool, WithoutAFrequencyTheSpectrumJudgesCoherenceFromTheFits)
{
    struct Case
    {
        std::string freq;
        bool coherent;
    } cases[] = {{kCoherentArg, true}, {"900", false}};
    auto dir = tempDir();
    const double want = 20 * std::log10((1.4 / (3.0 / 1024) / std::sqrt(2.0)) / std::sqrt(1.0 / 12));
    for (const Case &c : cases) {
        auto args = board({"--measure", "spectrum"}, 50, "sine:" + c.freq + ",1.4,1.5");
        Tool t = scope(args, dir / "m.json");
        // 900 Hz gives 7.21 cycles in 64 samples. Taking the nearest bin would give exactly 7 and
        // pass the input off as coherent, which the tolerance of 1e-4 cycles below rules out.
        double cycles = std::stod(c.freq) * 64 / kRate;
        EXPECT_NEAR(double(t.measurements["cycles"]), cycles, 1e-4) << c.freq;
        EXPECT_EQ(t.measurements["coherent"], c.coherent) << c.freq;
        EXPECT_EQ(t.measurements["window"], c.coherent ? "rectangular" : "blackman-harris-4") << c.freq;
        EXPECT_NEAR(double(t.measurements["snr_db"]), want, 1.5) << c.freq;
    }
    std::filesystem::remove_all(dir);
}

// A steady 1.2 V sits at 1.2 / (3 / 1024) = 409.6 codes, so without noise each sample reads 409.
// The expected histogram message stops after "40" because noise of 0.3 LSB decides whether the
// lowest code seen is 408 or 409.
TEST(MeasureTool, AnInputWithoutASineIsRefusedOnOneLine)
{
    // Status 2, as for any request the captures cannot answer; no figure
    // is printed.
    struct Case
    {
        std::vector<std::string> more;
        const char *says;
    } cases[] = {
        {{"--measure", "sine"}, "no sine found"},
        {{"--measure", "sine", "--adc-noise", "1.5"}, "no sine found"},
        {{"--measure", "sine", "--freq", kCoherentArg}, "no sine found"},
        {{"--measure", "spectrum"}, "no sine found"},
        {{"--measure", "spectrum", "--freq", "875"}, "no tone at 875 Hz"},
        {{"--measure", "histogram", "--adc-noise", "0.3"}, "the input spans codes 40"},
    };
    auto dir = tempDir();
    for (const Case &c : cases) {
        testsupport::RunOptions o;
        o.argv = board(c.more, 20, "const:1.2");
        o.argv.insert(o.argv.begin(), kScope);
        o.argv.insert(o.argv.end(), {"--no-plot", "--json", (dir / "m.json").string()});
        o.timeout = std::chrono::milliseconds(100000);
        auto r = testsupport::run(o);
        std::string what = c.more[1] + (c.more.size() > 2 ? " " + c.more[2] : "");
        EXPECT_TRUE(r.exited) << what;
        EXPECT_EQ(r.status, 2) << what;
        EXPECT_NE(r.err.find(std::string("veltrane-scope: ") + c.says), std::string::npos) << what << ": " << r.err;
        // Counting newlines shows that nothing precedes or follows the refusal, such as a second
        // message or a usage text.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << what << ": " << r.err;
        EXPECT_EQ(r.out.find("inf"), std::string::npos) << what << ": " << r.out;
        EXPECT_EQ(r.out.find("frequency  -"), std::string::npos) << what << ": " << r.out;
    }
    std::filesystem::remove_all(dir);
}

// A CSV in the tool's columns: captures of n samples of an ideal 10-bit
// quantised sine of 400 codes about mid-scale, each from its own phase.
void writeSineCsv(const std::filesystem::path &path, int captures, size_t n, double hz)
{
    std::ofstream f(path);
    f << "capture,index,time_s,code,volts\n";
    for (int c = 1; c <= captures; ++c)
        for (size_t i = 0; i < n; ++i) {
            // Time restarts at 0 in each capture, so only the 0.7 c radians below set the captures
            // apart. The first sample of capture 1 is 512 + 400 sin(0.7) = 769.7, written as code
            // 769 and 2.25292969 V.
            double t = double(i) / kRate;
            int code = std::clamp(int(std::floor(512 + 400 * std::sin(2 * std::numbers::pi * hz * t + 0.7 * c))), 0, 1023);
            char row[128];
            std::snprintf(row, sizeof row, "%d,%zu,%.12g,%d,%.9g\n", c, i, t, code, code * 3.0 / 1024);
            f << row;
        }
}

TEST(MeasureTool, CapturesTooShortForAMeasurementAreRefusedOnOneLine)
{
    // Below its minimum a measurement is refused with status 2 and one line
    // naming it, the samples per capture and the minimum; at the minimum it
    // is made. The sine is at 900 Hz, not coherent, unless --freq names it.
    const std::string coherent21 = std::to_string(5 * kRate / 21);   // 5 cycles in 21 samples
    // The cases sit on both sides of each minimum: 1 and 2 samples for dc, 7 and 8 for the
    // four-parameter fit, 42 and 43 for Blackman-Harris. A spectrum of 2 samples is refused by the
    // rectangular window's minimum of 21, although 900 Hz is not coherent; with 30 samples that
    // minimum is met and the stricter one applies.
    struct Case
    {
        const char *measure;
        std::vector<std::string> more;
        int captures;
        size_t samples;
        // Expected start of the message. The space after a final number ends it, so that "needs 2
        // " does not also accept 21.
        const char *says;   // nullptr: measured
    } cases[] = {
        {"dc", {}, 1, 1, "too few samples to measure dc: 1 per capture, where the noise needs 2 "},
        {"dc", {}, 1, 2, nullptr},
        {"sine", {}, 1, 2, "too few samples to measure sine: 2 per capture, where a four-parameter fit needs 8 "},
        {"sine", {}, 3, 7, "too few samples to measure sine: 7 per capture, where a four-parameter fit needs 8 "},
        {"sine", {}, 3, 8, nullptr},
        {"sine", {"--freq", "900"}, 1, 2,
         "too few samples to measure sine: 2 per capture, where a three-parameter fit needs 6 "},
        {"sine", {"--freq", "900"}, 3, 6, nullptr},
        {"spectrum", {}, 1, 2, "too few samples to measure spectrum: 2 per capture, where the rectangular window needs 21 "},
        {"spectrum", {"--freq", coherent21}, 3, 21, nullptr},
        {"spectrum", {}, 3, 30,
         "too few samples to measure spectrum: 30 per capture, where the blackman-harris-4 window, for an input not"
         " coherent, needs 43 "},
        {"spectrum", {"--window", "bh"}, 3, 42,
         "too few samples to measure spectrum: 42 per capture, where the blackman-harris-4 window needs 43 "},
        {"spectrum", {"--window", "bh"}, 3, 43, nullptr},
        {"histogram", {}, 1, 2, "too few samples to measure histogram: 2 in all (1 capture of 2), none between"},
    };
    auto dir = tempDir();
    for (const Case &c : cases) {
        const auto csv = dir / "short.csv";
        const std::string what = std::string(c.measure) + " " + std::to_string(c.captures) + " x " +
                                 std::to_string(c.samples) + (c.more.empty() ? "" : " " + c.more[0]);
        // The sine at --freq when the case gives one.
        const bool freq = !c.more.empty() && c.more[0] == "--freq";
        // The file must hold the frequency that --freq will claim, or the three-parameter fit
        // would be made at a frequency the samples do not have.
        writeSineCsv(csv, c.captures, c.samples, freq ? std::stod(c.more[1]) : 900);
        testsupport::RunOptions o;
        o.argv = {kScope, "--from-csv", csv.string(), "--rate", kRateArg, "--measure", c.measure, "--no-plot"};
        o.argv.insert(o.argv.end(), c.more.begin(), c.more.end());
        auto r = testsupport::run(o);
        EXPECT_TRUE(r.exited) << what;
        EXPECT_EQ(r.out.find("nan"), std::string::npos) << what << ":\n" << r.out;
        if (!c.says) {
            EXPECT_EQ(r.status, 0) << what << ": " << r.err;
            EXPECT_NE(r.out.find("Measured over"), std::string::npos) << what;
            continue;
        }
        EXPECT_EQ(r.status, 2) << what;
        // Searching backwards from position 0 can match only there, so the message must open the
        // error output, not just occur in it.
        EXPECT_EQ(r.err.rfind(std::string("veltrane-scope: ") + c.says, 0), 0u) << what << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << what << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << what << ":\n" << r.out;
    }
    std::filesystem::remove_all(dir);
}

TEST(MeasureTool, MissingCodesSetOnTheBoardAreFoundByTheHistogramAtTheirCodesOnly)
{
    auto dir = tempDir();
    // A sine that overdrives both ends, at a frequency unrelated to the rate.
    auto args = board({"--adc-missing", "300,701"}, 1000, "sine:777.77,1.6,1.5");
    args.insert(args.end(), {"--measure", "histogram"});
    Tool t = scope(args, dir / "m.json");
    // Comparing the whole array rejects any additional code as well as an absent one, and fixes
    // ascending order.
    EXPECT_EQ(t.measurements["missing_codes"], nlohmann::json::array({300, 701}));
    // DNL is the count over the expected count, less 1, so a code that never occurs gives -1
    // whatever the length of the run.
    EXPECT_NEAR(double(t.measurements["dnl_lsb"][300]), -1.0, 1e-12);
    std::filesystem::remove_all(dir);
}

TEST(MeasureTool, TheHistogramStatesWholeSamplesNeededForAResolution)
{
    // z^2 / beta^2 samples in the least-visited code, rounded up: even a
    // coarse resolution needs one; the run in all is the one that gives
    // that many there.
    struct Case
    {
        std::string resolution;
        const char *needs;
        // With z = 1.96 for 95 %: 3.84 / 25 = 0.15 becomes 1, 3.84 / 0.25 = 15.4 becomes 16, and
        // 3.84 / 0.01 = 384.1 becomes 385.
        double perCode;
    } cases[] = {{"5", "needs 1 sample per code, ", 1}, {"0.5", "needs 16 samples per code, ", 16},
                 {"0.1", "needs 385 samples per code, ", 385}};
    auto dir = tempDir();
    for (const Case &c : cases) {
        auto args = board({"--measure", "histogram", "--resolution", c.resolution}, 50, "sine:777.77,1.6,1.5");
        Tool t = scope(args, dir / "m.json");
        auto at = t.run.out.find(c.needs);
        ASSERT_NE(at, std::string::npos) << c.resolution << ":\n" << t.run.out;
        // The searched text ends just before the total, and stod reads digits up to the first
        // other character, so the report must print the total without digit grouping.
        double inAll = std::stod(t.run.out.substr(at + std::strlen(c.needs)));
        double exact = t.measurements["samples_needed"], exactPerCode = t.measurements["samples_per_code_needed"];
        // The JSON keeps the unrounded figures while the report rounds up the samples per code.
        // The total therefore has to be scaled by the same step, by 385 / 384.1 in the last case,
        // before it is rounded up itself.
        EXPECT_EQ(inAll, std::ceil(exact * c.perCode / exactPerCode)) << c.resolution;
        EXPECT_GE(inAll, exact) << c.resolution;
    }
    std::filesystem::remove_all(dir);
}

TEST(MeasureTool, ACsvWrittenByTheToolGivesTheSameFiguresReadBack)
{
    auto dir = tempDir();
    for (const char *kind : {"dc", "sine", "spectrum", "histogram"}) {
        // 1.55 V overdrives both ends of the 0..3 V range, which the histogram needs. The other
        // two sine kinds use the same clipped input, since here only agreement between the two
        // runs counts, not the values.
        std::string input = std::string(kind) == "dc" ? "const:1.2" : "sine:" + kCoherentArg + ",1.55,1.5";
        auto live = board({"--adc-noise", "0.8", "--measure", kind, "--expect", "1.55,1.5", "--csv",
                           (dir / "run.csv").string()}, 40, input);
        Tool a = scope(live, dir / "live.json");
        // The rate and the expected amplitude and centre are given again, so that both runs judge
        // the same samples against the same references.
        Tool b = scope({"--from-csv", (dir / "run.csv").string(), "--measure", kind, "--rate", kRateArg, "--expect",
                        "1.55,1.5"}, dir / "back.json");
        // Two null results would compare equal, so a pair of failed runs has to be caught first.
        ASSERT_FALSE(a.measurements.is_null()) << kind;
        EXPECT_EQ(a.measurements, b.measurements) << kind;
        // The reports must match to the character, so anything that depends on the source of the
        // samples, such as a file name or the board, would break this if printed there.
        EXPECT_EQ(a.run.out, b.run.out) << kind << ": the reports";
    }
    std::filesystem::remove_all(dir);
}

TEST(MeasureTool, ABadRowInTheCsvIsReportedWithItsRowNumber)
{
    auto dir = tempDir();
    {
        // The enclosing block ends the stream's life, which flushes and closes the file before the
        // tool opens it. The header counts as row 1, so the code "cod" stands in row 5.
        std::ofstream f(dir / "bad.csv");
        f << "capture,index,time_s,code,volts\n1,0,0,500,1.46\n1,1,0.000125,501,1.47\n1,2,0.00025,501,1.47\n1,3,0.000375,cod,1.47\n";
    }
    testsupport::RunOptions o;
    o.argv = {kScope, "--from-csv", (dir / "bad.csv").string(), "--measure", "dc"};
    auto r = testsupport::run(o);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("bad.csv:5:"), std::string::npos) << r.err;
    std::filesystem::remove_all(dir);
}

} // namespace

namespace {

// The code-density test needs the sine's phases evenly covered; the
// program's loop takes nearly the same time every round, so without
// --enter-jitter the captures start at correlated phases and the INL is a
// walk. With it, the bow set on the board comes back: INL is the
// transition levels' error, so a bow that makes codes read high shows as
// a negative INL at mid-scale.
class BowThroughTheHistogram : public ::testing::TestWithParam<double>
{
};

TEST_P(BowThroughTheHistogram, IsRecoveredWithSpreadStartPhases)
{
    double bow = GetParam();
    auto dir = tempDir();
    // 16000 captures of 64 samples put about 1024000 / (pi x 546) = 597 in the least-visited code.
    // The run is this long because an INL sums the errors of the codes below it, and so needs far
    // more samples than finding an empty code does.
    auto args = board({"--adc-inl", std::to_string(bow), "--enter-jitter", "0.05", "--seed", "1"}, 16000,
                      "sine:777.77,1.6,1.5");
    args.insert(args.end(), {"--measure", "histogram"});
    Tool t = scope(args, dir / "m.json");
    // Also catches a run that left no JSON, since contains() is false on a null value.
    ASSERT_TRUE(t.measurements.contains("bow_lsb")) << t.run.err;
    EXPECT_NEAR(double(t.measurements["bow_lsb"]), -bow, 0.3);
    std::filesystem::remove_all(dir);
}

// The suffix depends on the sign alone, so a second positive or negative bow would repeat a test
// name, which gtest does not accept. More values need a generator that tells them apart.
INSTANTIATE_TEST_SUITE_P(Bows, BowThroughTheHistogram, ::testing::Values(1.5, -1.5),
                         [](const auto &info) { return info.param > 0 ? "Up" : "Down"; });

} // namespace
