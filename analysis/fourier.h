// The spectrum of a capture (FFTW) and the figures read from it after
// IEEE 1241 section 4.1.4: SNR, THD over harmonics 2 to 6, SFDR and the noise
// floor, in dB relative to the signal (dBc) and to a full-scale sine (dBFS).
#ifndef ANALYSIS_FOURIER_H
#define ANALYSIS_FOURIER_H

#include <span>
#include <string>
#include <vector>

#include "scale.h"

namespace analysis {

enum class Window {
    Rectangular,        // w[n] = 1: for coherent sampling, where every tone sits on a bin
    BlackmanHarris4,    // w[n] = a0 - a1 cos(2 pi n/N) + a2 cos(4 pi n/N) - a3 cos(6 pi n/N),
                        // a = 0.35875, 0.48829, 0.14128, 0.01168 (sidelobes at -92 dB)
};
const char *windowName(Window w);
std::vector<double> windowWeights(Window w, size_t n);
// Bins on each side of the fundamental's bin that belong to it: the
// window's main lobe, 0 rectangular, 4 Blackman-Harris (its first nulls are
// 4 bins out, so a tone between bins still has 3.5 bins of lobe beyond the
// nearest bin).
int lobeHalfWidth(Window w);
// The same for DC, which sits on bin 0 exactly: 0 rectangular, 3
// Blackman-Harris (an on-bin tone's spectrum ends 3 bins out).
int dcLobeHalfWidth(Window w);
// The same for the harmonics: 0 rectangular, 2 Blackman-Harris.
int harmonicLobeHalfWidth(Window w);
// The fewest samples a capture's spectrum needs with the window: bins below
// Nyquist for DC's lobe, the fundamental's, one each for harmonics 2 to 6
// and kMinNoiseBins for the floor (21 rectangular, 43 Blackman-Harris).
inline constexpr int kMinNoiseBins = 4;
size_t spectrumMinimumSamples(Window w);

struct Spectrum
{
    Window window = Window::Rectangular;
    double rateHz = 0;
    size_t n = 0;
    // Bins 0 .. N/2, in codes^2, scaled by the window's noise bandwidth so
    // that white noise of variance s^2 gives s^2 over the bins 0 .. fs/2
    // and a coherent sine of amplitude R gives R^2 / 2 in its lobe:
    //   P[k] = c_k |X[k]|^2 / (N sum w^2),  c_k = 1 at 0 and N/2, else 2.
    std::vector<double> power;
    double binHz() const { return rateHz / double(n); }
};

Spectrum powerSpectrum(std::span<const double> y, double rateHz, Window w);
// Mean of spectra of the same length, window and rate (power, bin by bin).
Spectrum averageSpectra(const std::vector<Spectrum> &spectra);

// Coherent sampling: the capture holds a whole, odd number J = f N / fs of
// cycles (within 5e-5), so J and N = 64 share no factor and every sample
// falls on a new phase of the input. The rectangular window that coherence
// allows leaks (pi d)^2 / 3 of the tone's power at d cycles off J: within
// 5e-5 that is below -80 dBc, where 1e-3 would leak -55 dBc, above a 10-bit
// converter's noise.
struct Coherence
{
    double cycles = 0;
    bool coherent = false;
};
Coherence coherence(double freqHz, double rateHz, size_t n);

struct Tone
{
    int harmonic = 1;
    double freqHz = 0;   // aliased into 0 .. fs/2
    int bin = 0;
    double power = 0;    // codes^2, summed over its lobe
    double dBc = 0;      // 10 log10(power / fundamental)
    double dBFS = 0;     // 10 log10(power / full-scale sine power)
    // A harmonic whose bin an earlier tone's lobe holds: that tone's harmonic
    // number (0 DC, 1 the fundamental), whose power includes this one's; -1
    // when it has bins of its own.
    int inLobeOf = -1;
};

struct SpectrumFigures
{
    Window window = Window::Rectangular;
    Tone fundamental;
    std::vector<Tone> harmonics;        // 2 .. 6
    // The bins that hold no tone, DC or Nyquist are noise; under the others
    // the noise is taken as their mean, the floor. With no noise bin left
    // (noiseBins 0) the floor and the figures that need it are NaN.
    int noiseBins = 0;
    double floorPerBin = 0;     // mean power of the noise bins
    double noisePower = 0;      // floor x N/2: the noise over 0 .. fs/2
    double spurPower = 0;       // the largest component other than the fundamental
    double spurHz = 0;
    // The harmonics above the noise: sum P2..P6 - floor x their bins, at
    // least 0 (-inf dB when they hold no more than the floor).
    double distortionPower = 0;
    double snrDb = 0;           // 10 log10(P1 / noise)
    double thdDb = 0;           // 10 log10(distortion / P1)
    double sinadDb = 0;         // 10 log10(P1 / (noise + distortion))
    double sfdrDb = 0;          // 10 log10(P1 / spur)
    double floorDb = 0;         // 10 log10(floorPerBin / P1), per bin of fs/N
    double signalDbfs = 0;      // 10 log10(P1 / Pfs)
    double snrDbfs = 0;         // 10 log10(Pfs / noise)
    double thdDbfs = 0;         // 10 log10(distortion / Pfs)
    double sfdrDbfs = 0;        // 10 log10(Pfs / spur)
    double floorDbfs = 0;       // 10 log10(floorPerBin / Pfs)
    std::vector<int> role;      // per bin: 0 noise, -1 DC, 1 fundamental, h harmonic h
};

// freqHz > 0 names the fundamental; 0 takes the strongest bin above DC.
SpectrumFigures spectrumFigures(const Spectrum &s, const Scale &scale, double freqHz = 0);

} // namespace analysis

#endif // ANALYSIS_FOURIER_H
