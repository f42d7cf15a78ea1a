/*
 * Measures each capture on its own through the DC, sine-fit and spectrum functions, then combines
 * the results into figures for the run. The loops gather one number per capture into local
 * vectors, which spread reduces at the end, while powers are summed and averaged before they
 * become decibels. spectrumRun borrows sineRun to find the input's frequency when the caller gives
 * none. It then uses that one frequency and one window for all captures, since their spectra are
 * averaged bin by bin.
 */
#include "aggregate.h"

#include <algorithm>
#include <cmath>

namespace analysis {

// Takes two passes, because the deviations need the finished mean. An empty input returns n = 0
// and zeros. For 1, 2, 3, 4 the mean is 2.5, the squares sum to 5 and stdDev is sqrt(5 / 3) =
// 1.29.
Spread spread(std::span<const double> x)
{
    Spread s;
    s.n = x.size();
    if (x.empty())
        return s;
    s.min = s.max = x[0];
    double sum = 0;
    for (double v : x) {
        sum += v;
        s.min = std::min(s.min, v);
        s.max = std::max(s.max, v);
    }
    s.mean = sum / double(s.n);
    double ss = 0;
    for (double v : x)
        ss += (v - s.mean) * (v - s.mean);
    s.stdDev = s.n > 1 ? std::sqrt(ss / double(s.n - 1)) : 0.0;
    return s;
}

DcRun dcRun(const std::vector<Capture> &captures, const Scale &scale)
{
    DcRun r;
    r.histogram.assign(size_t(scale.codes()), 0);
    std::vector<double> means;
    double var = 0;
    for (const Capture &c : captures) {
        DcFigures d = dcFigures(c, scale);
        // r.captures is filled at the end of the loop body, so it is empty in the first pass only.
        // The extremes then start from real data, not from the default 0.
        if (r.captures.empty())
            r.min = d.min, r.max = d.max;
        r.min = std::min(r.min, d.min);
        r.max = std::max(r.max, d.max);
        for (size_t k = 0; k < r.histogram.size(); ++k)
            r.histogram[k] += d.histogram[k];
        means.push_back(d.mean);
        var += d.stdDev * d.stdDev;
        r.captures.push_back(std::move(d));
    }
    r.mean = spread(means);
    // Variances are averaged, not deviations: captures with noise 1 and 3 give sqrt((1 + 9) / 2) =
    // 2.24, not 2.
    r.noise = captures.empty() ? 0 : std::sqrt(var / double(captures.size()));
    r.noiseVolts = scale.volts(r.noise);
    return r;
}

SineRun sineRun(const std::vector<Capture> &captures, double rateHz, double freqHz, const Scale &scale)
{
    SineRun r;
    std::vector<double> f, a, o, p, rms, sinad, enob;
    double ps = 0, pn = 0;
    for (const Capture &c : captures) {
        SineFit fit = freqHz > 0 ? fitSine3(c, rateHz, freqHz) : fitSine4(c, rateHz);
        SineQuality q = sineQuality(fit, scale);
        f.push_back(fit.frequencyHz);
        a.push_back(fit.amplitude);
        o.push_back(fit.offset);
        p.push_back(fit.phase);
        rms.push_back(fit.residualRms);
        sinad.push_back(q.sinadDb);
        enob.push_back(q.enob);
        ps += q.signalPower;
        pn += q.nadPower;
        r.notConverged += !fit.converged;
        // This must read fit before the move below. An amplitude of 1 has a power of 0.5, so it
        // counts only with a residual power under 0.5.
        r.sinesFound += fit.converged && fit.amplitude >= 1 && fit.amplitude <= scale.codes() &&
                        q.signalPower > q.nadPower;
        r.fits.push_back(std::move(fit));
        r.quality.push_back(q);
    }
    r.frequencyHz = spread(f);
    r.amplitude = spread(a);
    r.offset = spread(o);
    r.phase = spread(p);
    r.residualRms = spread(rms);
    r.sinadDb = spread(sinad);
    r.enob = spread(enob);
    if (!captures.empty()) {
        // Signal power 100 with residual powers 1 and 3 gives 100 / 2, or 17.0 dB; averaging 20.0
        // and 15.2 dB would give 17.6.
        r.averaged = sineQuality(ps / double(captures.size()), pn / double(captures.size()), scale);
        // A strict majority: 2 of 4 captures is not enough, 3 of 4 is.
        r.found = 2 * r.sinesFound > captures.size();
    }
    return r;
}

SpectrumRun spectrumRun(const std::vector<Capture> &captures, double rateHz, double freqHz, const Scale &scale,
                        const Window *window)
{
    SpectrumRun r;
    if (captures.empty())
        return r;
    double f = freqHz;
    if (f <= 0) {
        // The input's frequency from four-parameter fits of the captures, their
        // median, which an odd capture does not move. The strongest bin's
        // centre would make every input a whole number of cycles, so coherent.
        SineRun fits = sineRun(captures, rateHz, 0, scale);
        r.toneFound = fits.found;
        std::vector<double> hz;
        for (const SineFit &fit : fits.fits)
            if (fit.converged)
                hz.push_back(fit.frequencyHz);
        if (!hz.empty()) {
            std::sort(hz.begin(), hz.end());
            size_t mid = hz.size() / 2;
            f = hz.size() % 2 ? hz[mid] : (hz[mid - 1] + hz[mid]) / 2;
        }
    }
    // Reached only when no fit converged, so toneFound is already false here; the figures are
    // still worked out.
    if (f <= 0) {
        // No fit to go by: the strongest bin of the rectangular spectrum of all captures.
        std::vector<Spectrum> rect;
        for (const Capture &c : captures)
            rect.push_back(powerSpectrum(c, rateHz, Window::Rectangular));
        Spectrum m = averageSpectra(rect);
        // The search starts at bin 1 so that the input's offset, in bin 0, cannot win.
        size_t k1 = 1;
        for (size_t k = 1; k < m.power.size(); ++k)
            if (m.power[k] > m.power[k1])
                k1 = k;
        f = double(k1) * m.binHz();
    }
    r.coherence = coherence(f, rateHz, captures.front().size());
    Window w = window ? *window : r.coherence.coherent ? Window::Rectangular : Window::BlackmanHarris4;
    std::vector<Spectrum> spectra;
    std::vector<double> snr, thd, sfdr, sinad;
    for (const Capture &c : captures) {
        spectra.push_back(powerSpectrum(c, rateHz, w));
        SpectrumFigures one = spectrumFigures(spectra.back(), scale, f);
        snr.push_back(one.snrDb);
        thd.push_back(one.thdDb);
        sfdr.push_back(one.sfdrDb);
        sinad.push_back(one.sinadDb);
    }
    r.averaged = averageSpectra(spectra);
    r.figures = spectrumFigures(r.averaged, scale, f);
    if (freqHz > 0) {
        // Without a floor there is nothing to stand above but 0.
        const double p1 = r.figures.fundamental.power;
        // Without noise bins noisePower is NaN and every comparison with it is false. The negated
        // form then leaves p1 > 0 to decide, where p1 > noisePower would reject the tone.
        r.toneFound = p1 > 0 && !(p1 <= r.figures.noisePower);
    }
    r.snrDb = spread(snr);
    r.thdDb = spread(thd);
    r.sfdrDb = spread(sfdr);
    r.sinadDb = spread(sinad);
    return r;
}

// Values round to the nearest code and those outside the scale are dropped, so the counts can sum
// to less than the number of samples. With 10 bits, 1023.4 counts as 1023 and 1023.5 is left out.
std::vector<uint64_t> histogramOf(const std::vector<Capture> &captures, const Scale &scale)
{
    std::vector<uint64_t> h(size_t(scale.codes()), 0);
    for (const Capture &c : captures)
        for (double v : c) {
            long k = std::lround(v);
            if (k >= 0 && k < long(h.size()))
                ++h[size_t(k)];
        }
    return h;
}

} // namespace analysis
