#include "fourier.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace analysis {

namespace {

double db(double ratio) { return 10 * std::log10(ratio); }

// f aliased into 0 .. fs/2.
double alias(double f, double fs)
{
    f = std::fmod(f, fs);
    if (f < 0)
        f += fs;
    return f > fs / 2 ? fs - f : f;
}

} // namespace

const char *windowName(Window w)
{
    return w == Window::Rectangular ? "rectangular" : "blackman-harris-4";
}

int lobeHalfWidth(Window w) { return w == Window::Rectangular ? 0 : 4; }

int dcLobeHalfWidth(Window w) { return w == Window::Rectangular ? 0 : 3; }

int harmonicLobeHalfWidth(Window w) { return w == Window::Rectangular ? 0 : 2; }

size_t spectrumMinimumSamples(Window w)
{
    // An odd N has (N + 1) / 2 bins and no Nyquist bin, the fewest samples for that many.
    const int bins = dcLobeHalfWidth(w) + 1 + 2 * lobeHalfWidth(w) + 1 + 5 + kMinNoiseBins;
    return size_t(2 * bins - 1);
}

std::vector<double> windowWeights(Window w, size_t n)
{
    std::vector<double> out(n, 1.0);
    if (w == Window::BlackmanHarris4) {
        const double a0 = 0.35875, a1 = 0.48829, a2 = 0.14128, a3 = 0.01168;
        for (size_t i = 0; i < n; ++i) {
            double x = 2 * std::numbers::pi * double(i) / double(n);
            out[i] = a0 - a1 * std::cos(x) + a2 * std::cos(2 * x) - a3 * std::cos(3 * x);
        }
    }
    return out;
}

Spectrum powerSpectrum(std::span<const double> y, double rateHz, Window w)
{
    Spectrum s;
    s.window = w;
    s.rateHz = rateHz;
    s.n = y.size();
    const size_t n = y.size();
    if (n < 2)
        return s;
    std::vector<double> wt = windowWeights(w, n);
    double sumW2 = 0;
    double *in = fftw_alloc_real(n);
    fftw_complex *out = fftw_alloc_complex(n / 2 + 1);
    fftw_plan plan = fftw_plan_dft_r2c_1d(int(n), in, out, FFTW_ESTIMATE);
    for (size_t i = 0; i < n; ++i) {
        in[i] = y[i] * wt[i];
        sumW2 += wt[i] * wt[i];
    }
    fftw_execute(plan);
    s.power.resize(n / 2 + 1);
    for (size_t k = 0; k <= n / 2; ++k) {
        double c = (k == 0 || (n % 2 == 0 && k == n / 2)) ? 1.0 : 2.0;
        s.power[k] = c * (out[k][0] * out[k][0] + out[k][1] * out[k][1]) / (double(n) * sumW2);
    }
    fftw_destroy_plan(plan);
    fftw_free(out);
    fftw_free(in);
    return s;
}

Spectrum averageSpectra(const std::vector<Spectrum> &spectra)
{
    if (spectra.empty())
        return {};
    Spectrum m = spectra.front();
    for (size_t i = 1; i < spectra.size(); ++i) {
        if (spectra[i].power.size() != m.power.size())
            throw std::invalid_argument("spectra of different lengths cannot be averaged");
        for (size_t k = 0; k < m.power.size(); ++k)
            m.power[k] += spectra[i].power[k];
    }
    for (double &p : m.power)
        p /= double(spectra.size());
    return m;
}

Coherence coherence(double freqHz, double rateHz, size_t n)
{
    Coherence c;
    c.cycles = freqHz * double(n) / rateHz;
    double j = std::round(c.cycles);
    c.coherent = std::fabs(c.cycles - j) < 5e-5 && std::fmod(j, 2.0) == 1.0;
    return c;
}

SpectrumFigures spectrumFigures(const Spectrum &s, const Scale &scale, double freqHz)
{
    SpectrumFigures f;
    f.window = s.window;
    const int bins = int(s.power.size());
    if (bins < 4)
        return f;
    const int lobe = lobeHalfWidth(s.window), dcLobe = dcLobeHalfWidth(s.window);
    const double pfs = scale.fullScalePower();
    f.role.assign(size_t(bins), 0);
    for (int k = 0; k <= dcLobe && k < bins; ++k)
        f.role[size_t(k)] = -1;

    int k1;
    if (freqHz > 0) {
        k1 = int(std::lround(alias(freqHz, s.rateHz) / s.binHz()));
    } else {
        k1 = dcLobe + 1;
        for (int k = dcLobe + 1; k < bins; ++k)
            if (s.power[size_t(k)] > s.power[size_t(k1)])
                k1 = k;
        freqHz = k1 * s.binHz();
    }
    k1 = std::clamp(k1, 1, bins - 1);

    // A tone's power: its lobe's bins that no earlier tone (or DC) took. A
    // harmonic whose own bin an earlier lobe holds is not told apart from
    // that tone: it takes no bins (the skirts of the other lobe are not its
    // power), and its power is counted in that tone's.
    auto claim = [&](int harmonic, double fh, int halfWidth) {
        Tone t;
        t.harmonic = harmonic;
        t.freqHz = alias(fh, s.rateHz);
        t.bin = std::clamp(int(std::lround(t.freqHz / s.binHz())), 0, bins - 1);
        const int holder = f.role[size_t(t.bin)];
        if (harmonic > 1 && holder != 0) {
            t.inLobeOf = holder < 0 ? 0 : holder;
        } else {
            for (int k = std::max(0, t.bin - halfWidth); k <= std::min(bins - 1, t.bin + halfWidth); ++k)
                if (f.role[size_t(k)] == 0) {
                    f.role[size_t(k)] = harmonic;
                    t.power += s.power[size_t(k)];
                }
        }
        t.dBFS = db(t.power / pfs);
        return t;
    };
    f.fundamental = claim(1, freqHz, lobe);
    f.fundamental.bin = k1;
    const double p1 = f.fundamental.power;
    f.fundamental.dBc = 0;
    // With 64 points the 4-term Blackman-Harris lobes of DC, the fundamental
    // and five harmonics would take every bin and leave none for the noise.
    // A harmonic's lobe beyond +-2 bins holds less than -26 dB of its power,
    // below the floor for harmonics under about -50 dBc, so the harmonics
    // take +-2. The fundamental, 60 dB and more above the floor, takes its
    // whole main lobe: at +-3 an input between bins leaks up to -58 dBc into
    // the bin beyond, above a 10-bit converter's floor.
    const int harmonicLobe = harmonicLobeHalfWidth(s.window);
    double harm = 0;
    for (int h = 2; h <= 6; ++h) {
        Tone t = claim(h, h * freqHz, harmonicLobe);
        t.dBc = db(t.power / p1);
        harm += t.power;
        f.harmonics.push_back(t);
    }

    // Noise bins: those that hold no tone, neither DC nor the Nyquist bin
    // (which, a real signal's, holds half a bin's noise).
    double noise = 0;
    int noiseBins = 0, harmBins = 0;
    for (int k = 0; k < bins; ++k) {
        int r = f.role[size_t(k)];
        harmBins += r > 1;
        if (r != 0 || (s.n % 2 == 0 && k == bins - 1))
            continue;
        noise += s.power[size_t(k)];
        ++noiseBins;
        if (s.power[size_t(k)] > f.spurPower) {
            f.spurPower = s.power[size_t(k)];
            f.spurHz = k * s.binHz();
        }
    }
    for (const Tone &t : f.harmonics)
        if (t.power > f.spurPower) {
            f.spurPower = t.power;
            f.spurHz = t.freqHz;
        }
    // Over 0 .. fs/2 the noise spans N/2 bins; under the tones, DC and the
    // Nyquist bin it is taken as the floor.
    // With no bin left there is no floor to read: the noise figures are
    // NaN, for the report to say so rather than print a figure.
    const double half = double(s.n) / 2;
    f.noiseBins = noiseBins;
    f.floorPerBin = noiseBins ? noise / noiseBins : std::numeric_limits<double>::quiet_NaN();
    f.noisePower = f.floorPerBin * half;
    // Distortion: what the harmonics' bins hold above the floor under them,
    // never below 0 (without a floor, all they hold). SNR, THD and SINAD
    // come from this and the noise alone, so that SINAD <= SNR and, as
    // ratios, 1/SINAD = 1/SNR + THD.
    f.distortionPower = noiseBins ? std::max(0.0, harm - f.floorPerBin * harmBins) : harm;

    f.snrDb = db(p1 / f.noisePower);
    f.thdDb = db(f.distortionPower / p1);
    f.sinadDb = db(p1 / (f.noisePower + f.distortionPower));
    f.sfdrDb = db(p1 / f.spurPower);
    f.floorDb = db(f.floorPerBin / p1);
    f.signalDbfs = db(p1 / pfs);
    f.snrDbfs = db(pfs / f.noisePower);
    f.thdDbfs = db(f.distortionPower / pfs);
    f.sfdrDbfs = db(pfs / f.spurPower);
    f.floorDbfs = db(f.floorPerBin / pfs);
    return f;
}

} // namespace analysis
