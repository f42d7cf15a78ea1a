// Sine fits and spectra held against what theory gives: an ideal 10-bit
// quantiser, Gaussian noise added before it, the Fourier series of a
// triangle and a square, and known offset and gain errors. Each test prints
// its figure beside the theoretical value.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include "aggregate.h"
#include "synth.h"

namespace {

using namespace analysis;
using namespace synth;

const Scale kScale{};
const double kIdealSinad = 6.02 * 10 + 1.76;   // dB, full-scale sine, 10 bits

void report(const char *what, double got, double want)
{
    std::printf("figure: %-52s %10.4f  theory %10.4f  (%+.4f)\n", what, got, want, got - want);
}

// Full scale in code units: 512 +- (512 - a hair), so that floor() spans 0..1023.
constexpr double kFullAmp = 511.999, kCentre = 512.0;

TEST(SineFit, IdealTenBitFullScaleCoherentSineGivesTheQuantisationLimit)
{
    for (double cycles : {3.0, 7.0, 13.0}) {
        auto caps = captures(sine, cycles, kFullAmp, kCentre, 0, 200, 1);
        double f = cycles / double(kN) * kRate;
        SineRun three = sineRun(caps, kRate, f, kScale);
        SineRun four = sineRun(caps, kRate, 0, kScale);
        report(("SINAD, 3-parameter fit, J=" + std::to_string(int(cycles))).c_str(), three.averaged.sinadDb, kIdealSinad);
        report(("ENOB, 3-parameter fit, J=" + std::to_string(int(cycles))).c_str(), three.averaged.enob, 10);
        report(("SINAD, 4-parameter fit, J=" + std::to_string(int(cycles))).c_str(), four.averaged.sinadDb, kIdealSinad);
        report(("ENOB, 4-parameter fit, J=" + std::to_string(int(cycles))).c_str(), four.averaged.enob, 10);
        EXPECT_NEAR(three.averaged.sinadDb, kIdealSinad, 0.5);
        EXPECT_NEAR(three.averaged.enob, 10, 0.1);
        EXPECT_NEAR(four.averaged.sinadDb, kIdealSinad, 0.5);
        EXPECT_NEAR(four.averaged.enob, 10, 0.1);
        EXPECT_NEAR(four.frequencyHz.mean, f, f * 1e-4);

        SpectrumRun sr = spectrumRun(caps, kRate, f, kScale);
        EXPECT_TRUE(sr.coherence.coherent);
        EXPECT_EQ(sr.figures.window, Window::Rectangular);
        report(("SINAD, spectrum, J=" + std::to_string(int(cycles))).c_str(), sr.figures.sinadDb, kIdealSinad);
        EXPECT_NEAR(sr.figures.sinadDb, kIdealSinad, 0.5);
    }
}

TEST(SineFit, GaussianNoiseBeforeQuantisingAddsItsPowerToTheQuantisationNoise)
{
    const double amp = 400;
    for (double s : {0.5, 1.0, 3.0}) {
        auto caps = captures(sine, 7, amp, kCentre, s, 400, 7);
        double want = 20 * std::log10((amp / std::sqrt(2.0)) / std::sqrt(s * s + 1.0 / 12));
        SineRun three = sineRun(caps, kRate, 7.0 / 64 * kRate, kScale);
        SineRun four = sineRun(caps, kRate, 0, kScale);
        SpectrumRun sr = spectrumRun(caps, kRate, 7.0 / 64 * kRate, kScale);
        report(("SINAD, noise " + std::to_string(s) + " LSB, 3-parameter").c_str(), three.averaged.sinadDb, want);
        report(("SINAD, noise " + std::to_string(s) + " LSB, 4-parameter").c_str(), four.averaged.sinadDb, want);
        report(("SNR, noise " + std::to_string(s) + " LSB, spectrum").c_str(), sr.figures.snrDb, want);
        EXPECT_NEAR(three.averaged.sinadDb, want, 0.5);
        EXPECT_NEAR(four.averaged.sinadDb, want, 0.5);
        EXPECT_NEAR(sr.figures.snrDb, want, 0.5);
    }
}

TEST(SineFit, WithoutTheDegreesOfFreedomTheNoiseWouldReadLowByNOverNMinusP)
{
    auto caps = captures(sine, 7, 400, kCentre, 1.0, 400, 3);
    SineRun r = sineRun(caps, kRate, 7.0 / 64 * kRate, kScale);
    double sumSq = 0;
    for (const SineFit &f : r.fits)
        sumSq += f.residualRms * f.residualRms;
    double naive = sumSq / double(r.fits.size());
    EXPECT_NEAR(10 * std::log10(r.averaged.nadPower / naive), 10 * std::log10(64.0 / 61.0), 1e-9);
}

TEST(SineFit, PerCaptureFiguresAreAveragedAsPowerNotAsDecibels)
{
    std::vector<Capture> caps = captures(sine, 7, 400, kCentre, 0.3, 1, 11);
    auto loud = captures(sine, 7, 400, kCentre, 6.0, 1, 12);
    caps.push_back(loud[0]);
    SineRun r = sineRun(caps, kRate, 7.0 / 64 * kRate, kScale);
    double ps = (r.quality[0].signalPower + r.quality[1].signalPower) / 2;
    double pn = (r.quality[0].nadPower + r.quality[1].nadPower) / 2;
    EXPECT_NEAR(r.averaged.sinadDb, 10 * std::log10(ps / pn), 1e-9);
    EXPECT_GT(r.sinadDb.mean - r.averaged.sinadDb, 3.0) << "the mean of decibels reads the noisy capture too kindly";
}

TEST(SineFit, KnownOffsetAndGainAreRecovered)
{
    // x = (1 + g) (centre + A sin) + offset: the fit gives (1 + g) A and (1 + g) centre + offset - 1/2.
    const double amp = 450, g = 0.007, off = 3.3;
    auto caps = captures([&](double p) { return (1 + g) * sine(p); }, 7, amp, (1 + g) * kCentre + off, 0.3, 50, 5);
    SineRun r = sineRun(caps, kRate, 7.0 / 64 * kRate, kScale);
    double gotGain = r.amplitude.mean / amp - 1, gotOffset = r.offset.mean + 0.5 - (1 + g) * kCentre;
    report("gain error (%)", 100 * gotGain, 100 * g);
    report("offset (LSB)", gotOffset, off);
    EXPECT_NEAR(gotGain, g, 1e-4);
    EXPECT_NEAR(gotOffset, off, 0.05);
}

TEST(SineFit, FourParameterFitFindsAnIncoherentFrequency)
{
    const double f = 1234.567;
    auto caps = captures(sine, f / kRate * 64, 300, kCentre, 0.5, 20, 9);
    SineRun r = sineRun(caps, kRate, 0, kScale);
    EXPECT_NEAR(r.frequencyHz.mean, f, 0.05);
    for (const SineFit &fit : r.fits)
        EXPECT_TRUE(fit.converged);
    EXPECT_NEAR(r.amplitude.mean, 300, 0.2);
}

TEST(SineFit, ASteadyInputOrNoiseAloneIsNoSine)
{
    // A steady input fits an amplitude of 0, noise alone one well below its
    // power; neither is a sine, and no fit leaves 0 .. fs/2. A weak sine
    // above the noise is one.
    struct Case
    {
        double amp, noise;
        bool sine;
    } cases[] = {{0, 0, false}, {0, 1.5, false}, {0, 5, false}, {0.3, 0, false}, {3, 0.5, true}, {400, 1, true}};
    for (const Case &c : cases)
        for (double freq : {0.0, 7.0 / 64 * kRate}) {
            auto caps = captures(sine, 7.21, c.amp, 409.3, c.noise, 50, 41);
            SineRun r = sineRun(caps, kRate, freq, kScale);
            EXPECT_EQ(r.found, c.sine) << "amplitude " << c.amp << ", noise " << c.noise << ", freq " << freq
                                       << ": " << r.sinesFound << " found";
            for (const SineFit &f : r.fits) {
                EXPECT_GT(f.frequencyHz, 0) << c.amp << ", " << c.noise;
                EXPECT_LE(f.frequencyHz, kRate / 2) << c.amp << ", " << c.noise;
            }
        }
}

// THD over harmonics 2 to 6 from the Fourier series: a triangle has odd
// harmonics falling as 1/n^2, a square as 1/n; so only 3 and 5 count.
double seriesThdDb(double p)
{
    double sum = 0;
    for (int n : {3, 5})
        sum += std::pow(1.0 / std::pow(double(n), p), 2);
    return 10 * std::log10(sum);
}

TEST(Spectrum, TriangleThdFollowsItsFourierSeries)
{
    // Start phases off the samples' grid, so that no sample lands on a corner.
    auto caps = captures(triangle, 7, 400, kCentre, 0, 50, 21);
    SpectrumRun r = spectrumRun(caps, kRate, 7.0 / 64 * kRate, kScale);
    report("THD, triangle (dB)", r.figures.thdDb, seriesThdDb(2));
    EXPECT_NEAR(r.figures.thdDb, seriesThdDb(2), 0.5);
    EXPECT_NEAR(r.figures.harmonics[1].dBc, 20 * std::log10(1.0 / 9), 0.5) << "3rd";
    EXPECT_NEAR(r.figures.harmonics[3].dBc, 20 * std::log10(1.0 / 25), 0.5) << "5th";
}

TEST(Spectrum, SquareThdFollowsItsFourierSeries)
{
    auto caps = captures(square, 7, 400, kCentre, 0, 50, 22);
    SpectrumRun r = spectrumRun(caps, kRate, 7.0 / 64 * kRate, kScale);
    report("THD, square (dB)", r.figures.thdDb, seriesThdDb(1));
    EXPECT_NEAR(r.figures.thdDb, seriesThdDb(1), 0.5);
    EXPECT_NEAR(r.figures.harmonics[1].dBc, 20 * std::log10(1.0 / 3), 0.5) << "3rd";
}

TEST(Spectrum, ASineHasNoHarmonicAboveTheFloor)
{
    // Centred on a code's edge, the quantisation error of a coherent sine
    // keeps the sine's half-wave symmetry and sits in odd harmonics only;
    // anywhere else it spreads over every bin.
    auto caps = captures(sine, 7, 400, kCentre - 0.63, 0, 50, 23);
    SpectrumRun r = spectrumRun(caps, kRate, 7.0 / 64 * kRate, kScale);
    for (const Tone &t : r.figures.harmonics) {
        std::printf("figure: sine, harmonic %d at %.1f dBc, floor %.1f dBc per bin\n", t.harmonic, t.dBc,
                    r.figures.floorDb);
        // A noise bin averaged over 50 captures stays within 3 dB of the floor
        // (its power's spread is 1/sqrt(50) of its mean).
        EXPECT_LT(t.dBc, r.figures.floorDb + 3.0) << "harmonic " << t.harmonic;
    }
}

TEST(Spectrum, IncoherentInputTakesTheBlackmanHarrisWindow)
{
    // 8.01 cycles in 64 samples. The window's tones take most of the 32
    // bins and leave few for the floor, so its estimate needs many captures.
    const double f = 1000.0;
    auto caps = captures(sine, f / kRate * 64, 400, kCentre, 1.0, 1000, 24);
    SpectrumRun r = spectrumRun(caps, kRate, f, kScale);
    EXPECT_FALSE(r.coherence.coherent);
    EXPECT_EQ(r.figures.window, Window::BlackmanHarris4);
    double want = 20 * std::log10((400 / std::sqrt(2.0)) / std::sqrt(1 + 1.0 / 12));
    report("SNR, incoherent 1 kHz, Blackman-Harris", r.figures.snrDb, want);
    EXPECT_NEAR(r.figures.snrDb, want, 0.5);
    EXPECT_NEAR(r.figures.fundamental.dBFS, 20 * std::log10(400.0 / 512), 0.3);
}

TEST(Spectrum, BlackmanHarrisLeavesBinsForTheNoiseOrSaysNoneAreLeft)
{
    // The lobes of DC, the fundamental and harmonics 2 to 6 crowd 33 bins;
    // where they leave some, the floor gives the SNR theory expects; where
    // they leave none, the noise figures are NaN rather than a number.
    struct Case
    {
        double cycles;
        bool noiseLeft;
    } cases[] = {{7.0093, true}, {7.21, true}, {8.01, true}, {9.1, true}, {5.01, false}};
    const double want = 20 * std::log10((400 / std::sqrt(2.0)) / std::sqrt(1 + 1.0 / 12));
    for (const Case &c : cases) {
        auto caps = captures(sine, c.cycles, 400, kCentre, 1.0, 400, 25);
        SpectrumRun r = spectrumRun(caps, kRate, c.cycles / 64 * kRate, kScale);
        ASSERT_EQ(r.figures.window, Window::BlackmanHarris4) << c.cycles;
        if (c.noiseLeft) {
            report(("SNR, Blackman-Harris, " + std::to_string(c.cycles) + " cycles").c_str(), r.figures.snrDb, want);
            EXPECT_GT(r.figures.noiseBins, 0) << c.cycles;
            EXPECT_NEAR(r.figures.snrDb, want, 0.7) << c.cycles;
            EXPECT_NEAR(r.figures.floorDb, -want - 10 * std::log10(32.0), 0.7) << c.cycles;
        } else {
            EXPECT_EQ(r.figures.noiseBins, 0) << c.cycles;
            EXPECT_TRUE(std::isnan(r.figures.snrDb)) << c.cycles;
            EXPECT_TRUE(std::isnan(r.figures.sinadDb)) << c.cycles;
            EXPECT_TRUE(std::isnan(r.figures.floorDb)) << c.cycles;
        }
        // A harmonic on another tone's bin takes none of that tone's lobe.
        for (const Tone &t : r.figures.harmonics)
            if (t.inLobeOf >= 0) {
                EXPECT_EQ(t.power, 0) << c.cycles << ", harmonic " << t.harmonic;
                EXPECT_NE(r.figures.role[size_t(t.bin)], t.harmonic) << c.cycles << ", harmonic " << t.harmonic;
            }
    }
}

TEST(Spectrum, AnIdealConverterReadsItsQuantisationLimitBetweenBinsAsOnThem)
{
    // An ideal 10-bit converter and the board's 1.4 V sine: SNR is
    // 6.02 x 10 + 1.76 dB less the amplitude's share of full scale. Between
    // bins the Blackman-Harris main lobe spans +-4 bins; a fundamental cut at
    // +-3 leaves up to -58 dBc in the bin beyond, 1 dB off the floor. On a
    // bin, in either window, the lobe ends within the bins taken.
    const double amp = 1.4 / (3.0 / 1024);
    const double want = kIdealSinad + 20 * std::log10(amp / 512);
    struct Case
    {
        double cycles;
        std::optional<Window> window;   // unset: by coherence
        Window used;
    } cases[] = {
        {7.21, {}, Window::BlackmanHarris4},  {7.35, {}, Window::BlackmanHarris4},
        {8.5, {}, Window::BlackmanHarris4},   {9.4, {}, Window::BlackmanHarris4},
        {10.37, {}, Window::BlackmanHarris4}, {12.7, {}, Window::BlackmanHarris4},
        {15.6, {}, Window::BlackmanHarris4},  {7, {}, Window::Rectangular},
        // Not coherent enough for the rectangular window, which would leak -55 dBc.
        {7.0009, {}, Window::BlackmanHarris4},
        {7, Window::BlackmanHarris4, Window::BlackmanHarris4},
    };
    for (const Case &c : cases) {
        auto caps = captures(sine, c.cycles, amp, kCentre, 0, 400, 51);
        SpectrumRun r = spectrumRun(caps, kRate, c.cycles / 64 * kRate, kScale, c.window ? &*c.window : nullptr);
        const std::string what = std::to_string(c.cycles) + " cycles, " + windowName(r.figures.window);
        report(("SNR, ideal 10 bits, " + what).c_str(), r.figures.snrDb, want);
        ASSERT_EQ(r.figures.window, c.used) << what;
        ASSERT_GT(r.figures.noiseBins, 0) << what;
        // The ideal quantiser's error is not quite white: a few noise bins
        // read it within about 0.2 dB.
        EXPECT_NEAR(r.figures.snrDb, want, 0.3) << what;
        const int k1 = r.figures.fundamental.bin, lobe = lobeHalfWidth(c.used);
        for (int k = std::max(0, k1 - lobe); k <= k1 + lobe && k < int(r.figures.role.size()); ++k)
            EXPECT_NE(r.figures.role[size_t(k)], 0) << what << ": bin " << k << " of the main lobe taken as noise";
    }
}

TEST(Spectrum, SinadCombinesTheSnrNoiseAndTheThdDistortion)
{
    // From one noise and one distortion estimate: SINAD <= SNR, and as
    // ratios 1/SINAD = 1/SNR + THD; with the harmonics at the floor, SINAD = SNR.
    // The board's 1.4 V sine about mid-scale, and the same through a bow of
    // 3 LSB, x + 3 4u(1 - u) with u = x / 1024.
    const double amp = 1.4 / (3.0 / 1024);
    auto bowed = [amp](double p) {
        double x = kCentre + amp * sine(p), u = x / 1024;
        return (x + 3 * 4 * u * (1 - u) - kCentre) / amp;
    };
    struct Case
    {
        const char *what;
        std::function<double(double)> shape;
        double cycles, noise;
    } cases[] = {
        {"ideal coherent sine", sine, 7, 0},
        {"coherent sine, 1 LSB noise", sine, 7, 1},
        {"coherent sine, bow of 3 LSB", bowed, 7, 0.5},
        {"triangle", triangle, 7, 0},
        {"incoherent sine, Blackman-Harris", sine, 7.0093, 1},
        {"incoherent sine, bow, Blackman-Harris", bowed, 9.1, 0.3},
    };
    auto check = [](const SpectrumFigures &f, const std::string &what) {
        ASSERT_GT(f.noiseBins, 0) << what;
        EXPECT_LE(f.sinadDb, f.snrDb + 1e-12) << what;
        double combined = -10 * std::log10(std::pow(10, -f.snrDb / 10) + std::pow(10, f.thdDb / 10));
        EXPECT_NEAR(f.sinadDb, combined, 1e-9) << what << ": SNR " << f.snrDb << ", THD " << f.thdDb;
    };
    for (const Case &c : cases) {
        auto caps = captures(c.shape, c.cycles, amp, kCentre, c.noise, 50, 31);
        const double f = c.cycles / 64 * kRate;
        SpectrumRun r = spectrumRun(caps, kRate, f, kScale);
        std::printf("figure: %-40s SNR %.2f, THD %.2f, SINAD %.2f dB\n", c.what, r.figures.snrDb, r.figures.thdDb,
                    r.figures.sinadDb);
        check(r.figures, c.what);
        for (size_t i = 0; i < caps.size(); ++i)
            check(spectrumFigures(powerSpectrum(caps[i], kRate, r.figures.window), kScale, f),
                  std::string(c.what) + ", capture " + std::to_string(i + 1));
    }
}

TEST(Spectrum, WithoutAFrequencyTheInputIsFoundByFitsAndItsCoherenceJudged)
{
    // The strongest bin's centre is always a whole number of cycles; the
    // fits find the fraction, so only a truly coherent input is called so.
    struct Case
    {
        double cycles;
        bool coherent;
    } cases[] = {{7, true}, {13, true}, {7.21, false}, {7.0093, false}, {8, false}, {9.1, false}};
    const double want = 20 * std::log10((400 / std::sqrt(2.0)) / std::sqrt(1 + 1.0 / 12));
    for (const Case &c : cases) {
        auto caps = captures(sine, c.cycles, 400, kCentre, 1.0, 200, 43);
        SpectrumRun r = spectrumRun(caps, kRate, 0, kScale);
        EXPECT_TRUE(r.toneFound) << c.cycles;
        EXPECT_NEAR(r.coherence.cycles, c.cycles, 1e-4) << c.cycles;
        EXPECT_EQ(r.coherence.coherent, c.coherent) << c.cycles;
        EXPECT_EQ(r.figures.window, c.coherent ? Window::Rectangular : Window::BlackmanHarris4) << c.cycles;
        EXPECT_NEAR(r.figures.snrDb, want, 0.7) << c.cycles;
    }
    // A steady input has no tone to find.
    EXPECT_FALSE(spectrumRun(captures(sine, 7, 0, 409.3, 1.0, 20, 44), kRate, 0, kScale).toneFound);
    EXPECT_FALSE(spectrumRun(captures(sine, 7, 0, 409.3, 1.0, 20, 44), kRate, 7.0 / 64 * kRate, kScale).toneFound);
}

TEST(Spectrum, CoherenceNeedsAWholeOddNumberOfCycles)
{
    EXPECT_TRUE(coherence(7.0 / 64 * kRate, kRate, 64).coherent);
    EXPECT_FALSE(coherence(8.0 / 64 * kRate, kRate, 64).coherent);
    EXPECT_FALSE(coherence(7.2 / 64 * kRate, kRate, 64).coherent);
    EXPECT_FALSE(coherence(7.0 / 64 * 8000, kRate, 64).coherent) << "the announced 8000 Hz is not the rate";
}

TEST(Dc, NoiseOfASteadyInputIsItsRmsWithTheQuantisation)
{
    std::mt19937_64 rng(4);
    std::normal_distribution<double> g(0, 2.0);
    std::vector<Capture> caps;
    for (int i = 0; i < 200; ++i) {
        Capture c;
        for (int n = 0; n < 64; ++n)
            c.push_back(quantise(300.3 + g(rng)));
        caps.push_back(c);
    }
    DcRun r = dcRun(caps, kScale);
    report("DC noise, 2 LSB Gaussian (LSB)", r.noise, std::sqrt(4 + 1.0 / 12));
    EXPECT_NEAR(r.mean.mean, 300.3 - 0.5, 0.05);
    EXPECT_NEAR(r.noise, std::sqrt(4 + 1.0 / 12), 0.05);
    EXPECT_NEAR(r.noiseVolts, r.noise * 3.0 / 1024, 1e-12);
    uint64_t total = 0;
    for (uint64_t c : r.histogram)
        total += c;
    EXPECT_EQ(total, 200u * 64);
}

} // namespace
