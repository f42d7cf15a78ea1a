/*
 * Turns the captures of a recording into one kind of figures (DC, sine fit, spectrum or code
 * density) and renders them as a text report or as JSON. The parse functions turn option strings
 * into the values of MeasureOptions; measure copies the captures into a Measurement, hands them to
 * the analysis library and keeps what comes back. A run that is too short or holds no usable
 * signal ends in std::invalid_argument with a one-line reason, so no half-filled result is
 * returned. measure fills just the result member that options.what selects, and reportText and
 * measurementJson switch on the same field to read it. Both therefore need a Measurement that
 * measure has returned, not one built by default.
 */
#include "measure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <sstream>
#include <stdexcept>

namespace scope {

namespace {

// The format must take exactly one double, as nothing checks it against the argument. Text beyond
// 63 characters is cut off by snprintf, not overrun.
std::string fmt(const char *f, double v)
{
    char b[64];
    std::snprintf(b, sizeof b, f, v);
    return b;
}

// Accepts a string only when the number fills it to the end. stod stops at the first character it
// cannot use, so "1.5V" gives used = 3 against a size of 4 and is refused. stod also reads "inf"
// and "nan", which the isfinite test turns away.
double toNumber(const std::string &s, const std::string &what)
{
    size_t used = 0;
    double v = 0;
    try {
        v = std::stod(s, &used);
    } catch (const std::exception &) {
        // Text that is no number and a number too large for a double both land here, and 0
        // characters used sends them to the same message below.
        used = 0;
    }
    if (used == 0 || used != s.size() || !std::isfinite(v))
        throw std::invalid_argument(what + " '" + s + "' is not a number");
    return v;
}

// The keys come out in the order written here, since ordered_json keeps insertion order. Values go
// in unchecked, without the null that figure puts in place of a non-finite one.
nlohmann::ordered_json spreadJson(const analysis::Spread &s)
{
    return {{"mean", s.mean}, {"std_dev", s.stdDev}, {"min", s.min}, {"max", s.max}, {"n", s.n}};
}

// A figure that could not be formed (no noise bin, a power of 0) is null,
// not a number that reads as a measurement.
nlohmann::ordered_json figure(double v)
{
    return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json(nullptr);
}

// The same format is applied to the mean, the deviation and both limits, so it should hold the
// number alone; callers add the unit after the closing parenthesis.
std::string spreadText(const analysis::Spread &s, const char *f)
{
    // One capture has no spread to show, so its mean stands alone.
    if (s.n < 2)
        return fmt(f, s.mean);
    return fmt(f, s.mean) + "  (over captures: sd " + fmt(f, s.stdDev) + ", " + fmt(f, s.min) + " .. " +
           fmt(f, s.max) + ")";
}

// "1 sample", "2 samples".
std::string count(double n, const std::string &thing)
{
    // The number is rounded for print but compared with 1 as it is, so callers pass whole values:
    // 0.6 would read "1 samples".
    return fmt("%.0f", n) + " " + thing + (n == 1 ? "" : "s");
}

// The median of a figure of the fits, which a fit run wild does not move.
double median(const std::vector<analysis::SineFit> &fits, double analysis::SineFit::*figure)
{
    // Works on a copy of the figure, so the fits keep their capture order.
    std::vector<double> v;
    for (const analysis::SineFit &f : fits)
        v.push_back(f.*figure);
    if (v.empty())
        return 0;
    // An odd count has one middle value; an even count takes the mean of the two around the
    // middle. For 1, 2, 3, 50 these are elements 1 and 2, giving 2.5, where the mean would be 14.
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Why the fits found no sine, on one line.
std::string noSine(const analysis::SineRun &r, size_t captures)
{
    std::string why = "no sine found: " + std::to_string(r.sinesFound) + " of " + std::to_string(captures) +
                      (captures == 1 ? " capture" : " captures") +
                      " fit one of 1 LSB or more above their noise and distortion (median amplitude " +
                      fmt("%.3f", median(r.fits, &analysis::SineFit::amplitude)) + " codes, residual " +
                      fmt("%.3f", median(r.fits, &analysis::SineFit::residualRms)) + " codes RMS";
    // This is added inside the parenthesis opened before "median amplitude", which the return
    // statement closes.
    if (r.notConverged)
        why += "; " + count(double(r.notConverged), "four-parameter fit") + " did not converge";
    return why + ")";
}

// Captures too short for a measurement are refused on one line, as an input
// without a sine is: their figures would be noise of one or two samples.
void requireSamples(Measure what, const std::vector<analysis::Capture> &codes, size_t minimum, const std::string &who,
                    const std::string &why)
{
    // Reads the first capture without a test, so the list must not be empty; measure checks that
    // before it calls here.
    size_t shortest = codes.front().size(), longest = shortest;
    for (const analysis::Capture &c : codes) {
        shortest = std::min(shortest, c.size());
        longest = std::max(longest, c.size());
    }
    // The shortest capture decides, because each capture is measured by itself and one that is too
    // short would spoil the figures taken over the run.
    if (shortest >= minimum)
        return;
    // The wording follows the lengths: "per capture" when they are equal, "in the shortest
    // capture" when they differ, so the number is not taken for the length of the rest.
    throw std::invalid_argument(std::string("too few samples to measure ") + measureName(what) + ": " +
                                std::to_string(shortest) +
                                (shortest == longest ? " per capture" : " in the shortest capture") + ", where " +
                                who + " needs " + std::to_string(minimum) + " (" + why + ")");
}

// The reason given by both length checks of the spectrum, before and after its run.
const std::string kSpectrumBins = "bins for DC, the fundamental's lobe, harmonics 2 to 6 and " +
                                  std::to_string(analysis::kMinNoiseBins) + " noise bins";

} // namespace

// The spellings are those measureName returns, so a name survives the trip both ways. The match is
// exact, case included.
Measure parseMeasure(const std::string &n)
{
    if (n == "dc") return Measure::Dc;
    if (n == "sine") return Measure::Sine;
    if (n == "spectrum") return Measure::Spectrum;
    if (n == "histogram") return Measure::Histogram;
    throw std::invalid_argument("--measure '" + n + "': expected dc, sine, spectrum or histogram");
}

// The text serves the "kind" key of the JSON as well as messages, so changing a name changes the
// output format. The switch has no default, which lets a compiler warn when an enumerator is added
// and not handled; "?" is left for a value outside the enumeration.
const char *measureName(Measure m)
{
    switch (m) {
    case Measure::Dc: return "dc";
    case Measure::Sine: return "sine";
    case Measure::Spectrum: return "spectrum";
    case Measure::Histogram: return "histogram";
    }
    return "?";
}

// Each window has a second spelling that is accepted but not named in the error.
analysis::Window parseWindow(const std::string &n)
{
    if (n == "rect" || n == "rectangular")
        return analysis::Window::Rectangular;
    if (n == "blackman-harris" || n == "bh")
        return analysis::Window::BlackmanHarris4;
    throw std::invalid_argument("--window '" + n + "': expected rect or blackman-harris");
}

// Splits at the first comma, so any further one stays in the offset text and toNumber refuses it:
// "1,2,3" gives the offset "2,3", of which only the "2" is a number.
Reference parseReference(const std::string &text)
{
    auto comma = text.find(',');
    if (comma == std::string::npos)
        throw std::invalid_argument("--expect '" + text + "': expected AMPLITUDE,OFFSET in volts");
    Reference r{toNumber(text.substr(0, comma), "--expect: amplitude"),
                toNumber(text.substr(comma + 1), "--expect: offset")};
    // measure divides the fitted amplitude by this one, so 0 cannot be let through; a negative
    // amplitude would turn the sign of the gain.
    if (r.amplitudeVolts <= 0)
        throw std::invalid_argument("--expect: the amplitude must be above 0 V");
    return r;
}

// Recasts the last two fields as "AMPLITUDE,OFFSET" and leaves the checks to parseReference.
// "sine:1000,0.5,1.2" becomes "0.5,1.2". A description that does not fit gives no reference
// instead of an error.
std::optional<Reference> referenceOf(const std::string &d)
{
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    if (d.rfind("sine:", 0) != 0)
        return std::nullopt;
    std::stringstream in(d.substr(5));
    std::string f, a, o;
    // The frequency has to be present but is not checked as a number. The last getline has no
    // delimiter and takes the rest, so a surplus field ends up in the offset and is refused; with
    // nothing after the second comma it fails and there is no reference.
    if (!std::getline(in, f, ',') || !std::getline(in, a, ',') || !std::getline(in, o))
        return std::nullopt;
    try {
        return parseReference(a + "," + o);
    } catch (const std::invalid_argument &) {
        return std::nullopt;
    }
}

// Checks run from the cheap to the costly: captures and rate first, then the length each
// measurement needs, then the run itself and whether it found a signal. The scale is the one a
// default Scale gives; nothing in the recording changes it.
Measurement measure(const Recording &rec, const MeasureOptions &o)
{
    Measurement m;
    m.options = o;
    // Empty captures are dropped, so the count kept below can be lower than the recording's, and
    // "capture 1" in the report is the first that holds samples. Later code relies on this when it
    // reads the front capture and divides by its length.
    for (const Capture &c : rec.captures)
        if (!c.codes.empty())
            m.codes.emplace_back(c.codes.begin(), c.codes.end());
    m.captures = m.codes.size();
    if (m.codes.empty())
        throw std::invalid_argument("no captures to measure");
    // Asked of every kind, DC and histogram included, because the report header and the JSON state
    // the rate for each of them.
    if (o.rateHz <= 0)
        throw std::invalid_argument("no sample rate to measure with (give --rate)");
    switch (o.what) {
    case Measure::Dc:
        requireSamples(o.what, m.codes, analysis::kDcMinimumSamples, "the noise", "its variance is over N - 1");
        m.dc = analysis::dcRun(m.codes, m.scale);
        break;
    case Measure::Sine: {
        // A given frequency leaves amplitude, phase and offset to fit; without one the frequency
        // is the fourth parameter, and the minimum length grows with it.
        const int p = o.freqHz > 0 ? 3 : 4;
        requireSamples(o.what, m.codes, analysis::sineFitMinimumSamples(p),
                       std::string(p == 3 ? "a three" : "a four") + "-parameter fit", "twice its parameters");
        m.sine = analysis::sineRun(m.codes, o.rateHz, o.freqHz, m.scale);
        if (!m.sine.found)
            throw std::invalid_argument(noSine(m.sine, m.captures));
        if (o.reference) {
            // Ideal codes of the input: floor(v / Q), whose mean is v / Q - 1/2.
            double q = m.scale.lsbVolts();
            // Relative gain: the fitted amplitude over the reference amplitude in codes. With an
            // LSB of 1 mV, a 1 V reference is 1000 codes, so a fit of 1010 gives g = 0.01,
            // reported as 1 %.
            double g = m.sine.amplitude.mean / (o.reference->amplitudeVolts / q) - 1;
            m.gainErrorPercent = 100 * g;
            // Adding 0.5 undoes the half code that floor takes off the mean, and the reference
            // offset is scaled by the gain found, so a gain error is not counted again as offset.
            // Continuing the example with a 0.5 V offset and a fitted 506.5 codes: 506.5 + 0.5 -
            // 1.01 x 500 = 2 LSB.
            m.offsetLsb = m.sine.offset.mean + 0.5 - (1 + g) * o.reference->offsetVolts / q;
        }
        break;
    }
    case Measure::Spectrum: {
        // Without --window the window follows the input's coherence, known
        // only from the run: the rectangular window's minimum first (the
        // smaller), then the chosen one's.
        const analysis::Window first = o.window ? *o.window : analysis::Window::Rectangular;
        requireSamples(o.what, m.codes, analysis::spectrumMinimumSamples(first),
                       std::string("the ") + analysis::windowName(first) + " window", kSpectrumBins);
        // The pointer is null when no window was asked for, which leaves the choice to the run;
        // otherwise it points into the options and is needed for this call only.
        m.spectrum = analysis::spectrumRun(m.codes, o.rateHz, o.freqHz, m.scale, o.window ? &*o.window : nullptr);
        const analysis::Window chosen = m.spectrum.figures.window;
        // Has to come after the run, which names the window, and before the tone test, so that
        // captures too short for that window are reported as short and not as lacking a tone.
        requireSamples(o.what, m.codes, analysis::spectrumMinimumSamples(chosen),
                       std::string("the ") + analysis::windowName(chosen) + " window, for an input not coherent,",
                       kSpectrumBins);
        // With a given frequency the message can name it. Without one, a four-parameter sine run
        // is made just for the amplitude and residual that noSine quotes; its result is not kept.
        if (!m.spectrum.toneFound) {
            if (o.freqHz <= 0)
                throw std::invalid_argument(noSine(analysis::sineRun(m.codes, o.rateHz, 0, m.scale), m.captures));
            throw std::invalid_argument("no tone at " + fmt("%.6g", o.freqHz) +
                                        " Hz in the captures: its power is not above the noise's");
        }
        break;
    }
    case Measure::Histogram: {
        m.density = analysis::codeDensity(analysis::histogramOf(m.codes, m.scale), m.scale, o.confidence,
                                          o.resolutionLsb);
        // The captures are summed, so their length does not matter, but the
        // run must put samples inside the range hit, or no code has a width.
        const analysis::CodeDensity &d = m.density;
        // The measured codes run from first to last - 1, and the codes hit at either end lie just
        // outside them. With first = 11 and last = 20, codes 11 to 19 are measured and the ends
        // are 10 and 20.
        const int lowest = d.first - 1, highest = d.last;
        // A difference below 3 leaves fewer than two codes between the ends: 10 and 12 enclose
        // only 11, while 10 and 13 enclose 11 and 12. More samples would not help here, so the
        // message speaks of the span.
        if (!d.measured && highest - lowest < 3)
            throw std::invalid_argument("the input spans codes " + std::to_string(lowest) + " .. " +
                                        std::to_string(highest) +
                                        " only, where the code-density test needs a sine over many, and two at"
                                        " least between the lowest and highest");
        // The span is wide enough but empty inside, so this message asks for samples. A full-scale
        // sine visits mid-scale least, with a density of 1 / (pi x A) per code for an amplitude A
        // of half the codes. One sample there takes pi x codes / 2 in all: 4096 codes need 6434.
        if (!d.measured)
            throw std::invalid_argument(
                "too few samples to measure histogram: " + std::to_string(d.samples) + " in all (" +
                count(double(m.captures), "capture") + " of " + std::to_string(m.codes.front().size()) +
                "), none between the lowest and highest codes hit (" + std::to_string(lowest) + " and " +
                std::to_string(highest) + "), where the code-density test needs them there: about " +
                fmt("%.0f", std::ceil(std::numbers::pi * m.scale.codes() / 2)) +
                " for one sample a code of a sine over the full scale");
        break;
    }
    }
    return m;
}

// Reads the results and computes little beyond unit changes and rounding; the wording and column
// layout are fixed in the strings.
std::string reportText(const Measurement &m)
{
    std::ostringstream r;
    const analysis::Scale &s = m.scale;
    // The length of the first capture stands for the run in the header, the bin width and the
    // number of captures needed. It is not 0, since measure keeps no empty capture.
    const size_t n = m.codes.front().size();
    r << "Measured over " << m.captures << (m.captures == 1 ? " capture" : " captures") << " of " << n
      << " samples at " << fmt("%.6g", m.options.rateHz) << " Hz; 1 LSB = " << fmt("%.4f", s.lsbVolts() * 1e3)
      << " mV\n";
    switch (m.options.what) {
    case Measure::Dc: {
        const analysis::DcRun &d = m.dc;
        r << "DC\n";
        r << "  mean       " << spreadText(d.mean, "%.3f") << " codes = " << fmt("%.5f", s.volts(d.mean.mean))
          << " V\n";
        r << "  noise      " << fmt("%.3f", d.noise) << " codes RMS = " << fmt("%.3f", d.noiseVolts * 1e3)
          << " mV (per capture, pooled as variance)\n";
        r << "  min, max   " << fmt("%.0f", d.min) << ", " << fmt("%.0f", d.max) << " codes\n";
        r << "  histogram ";
        int shown = 0;
        // Lists the first 24 codes that were hit. The counter moves on only for a non-zero count,
        // and goes on past 24 so that the line below can tell whether some were left out: 30 codes
        // hit print 24 and then " ...".
        for (size_t k = 0; k < d.histogram.size(); ++k)
            if (d.histogram[k] && shown++ < 24)
                r << " " << k << ":" << d.histogram[k];
        r << (shown > 24 ? " ..." : "") << "\n";
        break;
    }
    case Measure::Sine: {
        const analysis::SineRun &f = m.sine;
        int p = f.fits.empty() ? 3 : f.fits.front().parameters;
        r << "Sine fit, IEEE 1057 " << (p == 3 ? "three-parameter at the given frequency" : "four-parameter")
          << "\n";
        r << "  frequency  " << spreadText(f.frequencyHz, "%.4f") << " Hz\n";
        r << "  amplitude  " << spreadText(f.amplitude, "%.3f") << " codes = "
          << fmt("%.5f", s.volts(f.amplitude.mean)) << " V\n";
        r << "  offset     " << spreadText(f.offset, "%.3f") << " codes = " << fmt("%.5f", s.volts(f.offset.mean))
          << " V\n";
        // A single phase is printed, that of the first capture; the JSON carries the spread over
        // the captures.
        r << "  phase      " << fmt("%.4f", f.fits.front().phase) << " rad at the first sample of capture 1\n";
        r << "  residual   " << spreadText(f.residualRms, "%.3f") << " codes RMS\n";
        if (f.notConverged)
            r << "  fits       " << f.notConverged << " of " << f.fits.size()
              << " four-parameter fits did not converge (they are in the figures)\n";
        // These come from the averaged powers, not from averaging dB, and the two differ. With
        // equal signals and noise powers of 1e-6 and 1e-7 relative to them, the mean power gives
        // 62.6 dB, while the mean of 60 and 70 dB is 65.
        r << "  SINAD      " << fmt("%.2f", f.averaged.sinadDb) << " dB   ENOB " << fmt("%.3f", f.averaged.enob)
          << " bits\n";
        r << "             per capture: noise and distortion = sum r^2 / (N - " << p << "), N = " << n
          << "; signal = R^2 / 2;\n             both averaged over the captures as power, then in dB"
          << " (the mean of the per-capture dB is " << fmt("%.2f", f.sinadDb.mean) << ")\n";
        // An ideal converter has a quantisation noise of 1 / sqrt(12) LSB, for which the formula
        // gives its full number of bits. Twice that noise costs one bit: 12 bits at 0.577 codes
        // RMS give 11.
        r << "             ENOB = log2(2^" << s.bits << " / (sqrt(12) x RMS noise and distortion))\n";
        // measure sets both errors together and only when there is a reference, so this one test
        // also covers the offset and the reference read below.
        if (m.gainErrorPercent) {
            r << "  gain error " << fmt("%+.4f", *m.gainErrorPercent) << " %   offset "
              << fmt("%+.3f", *m.offsetLsb) << " LSB  (against an input of "
              << fmt("%.6g", m.options.reference->amplitudeVolts) << " V amplitude about "
              << fmt("%.6g", m.options.reference->offsetVolts) << " V)\n";
        }
        break;
    }
    case Measure::Spectrum: {
        const analysis::SpectrumRun &sp = m.spectrum;
        const analysis::SpectrumFigures &f = sp.figures;
        // The remark on coherence appears only when the window was not asked for, as it then
        // explains the choice.
        r << "Spectrum, FFTW, " << n << " points, " << analysis::windowName(f.window) << " window"
          << (m.options.window ? "" : (sp.coherence.coherent ? " (coherent input)" : " (input not coherent)"))
          << ", averaged over the captures as power\n";
        r << "  input      " << fmt("%.4f", f.fundamental.freqHz) << " Hz = " << fmt("%.4f", sp.coherence.cycles)
          << " cycles in " << n << " samples: "
          << (sp.coherence.coherent ? "coherent (a whole, odd number)"
                                    : "not coherent (not a whole, odd number of cycles)")
          << "\n";
        r << "  signal     " << fmt("%.2f", f.fundamental.dBFS) << " dBFS at bin " << f.fundamental.bin << "\n";
        r << "  harmonics ";
        for (const analysis::Tone &t : f.harmonics) {
            r << " " << t.harmonic << ": ";
            // A negative value means the harmonic has bins of its own. Otherwise it names whose
            // lobe covers it: 0 for DC, 1 for the fundamental, a higher number for that harmonic.
            // No level is printed then, since the power there cannot be told apart from the
            // other's.
            if (t.inLobeOf < 0)
                r << fmt("%.1f", t.dBc) << " dBc";
            else
                r << "within " << (t.inLobeOf == 0 ? "DC" : t.inLobeOf == 1 ? "the fundamental"
                                                                               : std::to_string(t.inLobeOf));
        }
        r << "\n";
        // SNR, SINAD, the floor and the per-capture SNR all rest on the noise bins and are
        // replaced by words without them. THD and SFDR are still printed.
        const bool noise = f.noiseBins > 0;
        const char *unmeasured = "not measured: the lobes of DC and the tones take every bin, none is left for"
                                 " the noise";
        if (noise)
            r << "  SNR        " << fmt("%.2f", f.snrDb) << " dB   " << fmt("%.2f", f.snrDbfs) << " dBFS\n";
        else
            r << "  SNR        " << unmeasured << "\n";
        // A ratio in dB needs a power above 0, so harmonics that do not rise above the noise get a
        // sentence instead of a figure.
        if (f.distortionPower > 0)
            r << "  THD        " << fmt("%.2f", f.thdDb) << " dB   " << fmt("%.2f", f.thdDbfs)
              << " dBFS  (harmonics 2 to 6" << (noise ? ", above the floor)\n" : ")\n");
        else
            r << "  THD        below the floor (harmonics 2 to 6 hold no more than the noise)\n";
        if (noise)
            r << "  SINAD      " << fmt("%.2f", f.sinadDb) << " dB\n";
        else
            r << "  SINAD      not measured: no noise bin\n";
        r << "  SFDR       " << fmt("%.2f", f.sfdrDb) << " dB   " << fmt("%.2f", f.sfdrDbfs) << " dBFS  (at "
          << fmt("%.1f", f.spurHz) << " Hz)\n";
        // The floor is per bin, so it means little without the bin's width, the rate over the
        // number of points: 1 MHz over 4096 points is 244.14 Hz. A longer capture spreads the same
        // noise over more bins and lowers this figure.
        if (noise)
            r << "  floor      " << fmt("%.2f", f.floorDb) << " dBc   " << fmt("%.2f", f.floorDbfs)
              << " dBFS per bin of " << fmt("%.2f", m.options.rateHz / double(n)) << " Hz, from " << f.noiseBins
              << (f.noiseBins == 1 ? " bin\n" : " bins\n");
        else
            r << "  floor      not measured: no noise bin\n";
        if (m.captures > 1 && noise)
            r << "  per capture SNR " << spreadText(sp.snrDb, "%.2f") << " dB\n";
        break;
    }
    case Measure::Histogram: {
        const analysis::CodeDensity &d = m.density;
        r << "Code density, IEEE 1241, sine input: " << d.samples << " samples\n";
        r << "  codes      " << d.first << " .. " << d.last - 1 << " measured"
          << (d.overdriven ? " (the sine overdrives both ends)" : " (the sine does not reach both ends)") << "\n";
        r << "  DNL        " << fmt("%+.3f", d.dnlMin) << " .. " << fmt("%+.3f", d.dnlMax) << " LSB\n";
        r << "  INL        end-point max " << fmt("%.3f", d.inlMaxAbs) << " LSB, best-fit max "
          << fmt("%.3f", d.inlBestFitMaxAbs) << " LSB\n";
        r << "  bow        " << fmt("%+.3f", d.bowLsb) << " LSB at mid-scale, fitted to the end-point INL"
          << " (INL[k] = T[k] - ideal; below 0, codes come early and read high)\n";
        r << "  missing    ";
        if (d.missing.empty())
            r << "none";
        for (size_t i = 0; i < d.missing.size(); ++i)
            r << (i ? ", " : "") << d.missing[i];
        r << "\n";
        // What a resolution needs is a whole number of samples in the
        // least-visited code, rounded up (a fraction of one is still one),
        // and the run that gives that many there.
        const double perCode = std::ceil(d.samplesPerCodeNeeded);
        // Scales the total by the same factor as the rounding up per code. If 2.5 samples per code
        // need 10000 in all, then 3 per code need 10000 x 3 / 2.5 = 12000, or 3 captures of 4096.
        // The test keeps a need of 0 from dividing by 0.
        const double inAll =
            d.samplesPerCodeNeeded > 0 ? std::ceil(d.samplesNeeded * perCode / d.samplesPerCodeNeeded) : 0;
        // The fewest expected is rounded before it goes to count, so that the singular agrees with
        // the number printed.
        r << "  statistics the fewest expected in a code: " << count(std::round(d.fewestExpected), "sample")
          << ", so DNL is read to +-" << fmt("%.3f", d.worstBound) << " LSB at "
          << fmt("%.0f", 100 * d.confidence) << " % confidence;\n             +-"
          << fmt("%.3g", d.resolutionLsb) << " LSB needs " << count(perCode, "sample") << " per code, "
          << fmt("%.0f", inAll) << " in all (" << count(std::ceil(inAll / double(n)), "capture") << ")\n";
        break;
    }
    }
    return r.str();
}

// Carries the figures as numbers, without the report's rounding, and with the unit in most key
// names. Keys keep the order in which they are assigned here. Renaming one changes the format for
// whoever reads it.
nlohmann::ordered_json measurementJson(const Measurement &m)
{
    nlohmann::ordered_json j;
    j["kind"] = measureName(m.options.what);
    j["captures"] = m.captures;
    j["rate_hz"] = m.options.rateHz;
    j["lsb_volts"] = m.scale.lsbVolts();
    switch (m.options.what) {
    case Measure::Dc: {
        const analysis::DcRun &d = m.dc;
        j["mean_codes"] = spreadJson(d.mean);
        j["mean_volts"] = m.scale.volts(d.mean.mean);
        j["noise_codes_rms"] = d.noise;
        j["noise_volts_rms"] = d.noiseVolts;
        j["min_code"] = d.min;
        j["max_code"] = d.max;
        // Holds the whole histogram, where the text report stops after 24 codes.
        j["histogram"] = d.histogram;
        break;
    }
    case Measure::Sine: {
        const analysis::SineRun &f = m.sine;
        j["fit"] = f.fits.front().parameters == 3 ? "ieee1057-3-parameter" : "ieee1057-4-parameter";
        j["frequency_hz"] = spreadJson(f.frequencyHz);
        j["amplitude_codes"] = spreadJson(f.amplitude);
        j["offset_codes"] = spreadJson(f.offset);
        j["phase_rad"] = spreadJson(f.phase);
        j["residual_rms_codes"] = spreadJson(f.residualRms);
        j["fits_not_converged"] = f.notConverged;
        // The figure from the averaged powers; "sinad_db_per_capture" below is the spread of the
        // individual dB values, and its mean is generally not the same.
        j["sinad_db"] = f.averaged.sinadDb;
        j["enob_bits"] = f.averaged.enob;
        j["sinad_db_per_capture"] = spreadJson(f.sinadDb);
        j["how"] = "per capture: noise and distortion power sum r^2/(N-p), signal R^2/2; averaged over captures as power";
        if (m.gainErrorPercent) {
            j["gain_error_percent"] = *m.gainErrorPercent;
            j["offset_lsb"] = *m.offsetLsb;
            j["reference"] = {{"amplitude_volts", m.options.reference->amplitudeVolts},
                              {"offset_volts", m.options.reference->offsetVolts}};
        }
        break;
    }
    case Measure::Spectrum: {
        const analysis::SpectrumRun &sp = m.spectrum;
        const analysis::SpectrumFigures &f = sp.figures;
        j["window"] = analysis::windowName(f.window);
        j["cycles"] = sp.coherence.cycles;
        j["coherent"] = sp.coherence.coherent;
        j["fundamental"] = {{"hz", f.fundamental.freqHz}, {"bin", f.fundamental.bin}, {"dbfs", f.fundamental.dBFS}};
        nlohmann::ordered_json h = nlohmann::ordered_json::array();
        for (const analysis::Tone &t : f.harmonics) {
            // Levels pass through figure because a harmonic of power 0 has no finite value in dB.
            h.push_back({{"harmonic", t.harmonic}, {"hz", t.freqHz}, {"bin", t.bin}, {"dbc", figure(t.dBc)},
                         {"dbfs", figure(t.dBFS)}});
            // The key exists only for a harmonic covered by another lobe. Its levels are written
            // all the same, so a reader has to look for this key before taking them as the
            // harmonic's own.
            if (t.inLobeOf >= 0)
                h.back()["in_lobe_of"] = t.inLobeOf;
        }
        j["harmonics"] = h;
        j["noise_bins"] = f.noiseBins;
        j["snr_db"] = figure(f.snrDb);
        j["snr_dbfs"] = figure(f.snrDbfs);
        j["thd_db"] = figure(f.thdDb);
        j["thd_dbfs"] = figure(f.thdDbfs);
        // Written as a negated test so that it agrees with the branch of the report that prints
        // "below the floor", also for a value that is not a number.
        j["thd_below_floor"] = !(f.distortionPower > 0);
        j["sinad_db"] = figure(f.sinadDb);
        j["sfdr_db"] = figure(f.sfdrDb);
        j["sfdr_dbfs"] = figure(f.sfdrDbfs);
        j["floor_db_per_bin"] = figure(f.floorDb);
        j["floor_dbfs_per_bin"] = figure(f.floorDbfs);
        // spreadJson does not check its values, so without noise bins the whole entry is null.
        if (f.noiseBins > 0)
            j["snr_db_per_capture"] = spreadJson(sp.snrDb);
        else
            j["snr_db_per_capture"] = nullptr;
        j["power_codes2"] = sp.averaged.power;
        break;
    }
    case Measure::Histogram: {
        const analysis::CodeDensity &d = m.density;
        j["samples"] = d.samples;
        j["first_code"] = d.first;
        // The last measured code, as in the report: d.last itself is the highest code hit and has
        // no width.
        j["last_code"] = d.last - 1;
        j["overdriven"] = d.overdriven;
        j["dnl_min_lsb"] = d.dnlMin;
        j["dnl_max_lsb"] = d.dnlMax;
        j["inl_max_abs_lsb"] = d.inlMaxAbs;
        j["inl_best_fit_max_abs_lsb"] = d.inlBestFitMaxAbs;
        j["bow_lsb"] = d.bowLsb;
        j["missing_codes"] = d.missing;
        j["confidence"] = d.confidence;
        j["dnl_bound_lsb"] = d.worstBound;
        j["fewest_expected_per_code"] = d.fewestExpected;
        j["resolution_lsb"] = d.resolutionLsb;
        // Both needs are given unrounded, so they can be lower than the whole samples the report
        // prints.
        j["samples_per_code_needed"] = d.samplesPerCodeNeeded;
        j["samples_needed"] = d.samplesNeeded;
        j["dnl_lsb"] = d.dnl;
        j["inl_lsb"] = d.inl;
        j["inl_best_fit_lsb"] = d.inlBestFit;
        break;
    }
    }
    return j;
}

} // namespace scope
