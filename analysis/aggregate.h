// Figures over all captures of a run. Captures are short (64 samples) and
// not contiguous in time, so each is measured on its own and the results
// are combined: figures as mean and spread, noise as power (the mean of the
// powers, never of their decibels), spectra bin by bin as power, histograms
// as summed counts.
#ifndef ANALYSIS_AGGREGATE_H
#define ANALYSIS_AGGREGATE_H

#include <span>
#include <vector>

#include "code_density.h"
#include "dc.h"
#include "sine_fit.h"
#include "fourier.h"

namespace analysis {

using Capture = std::vector<double>;   // codes, one per sample

struct Spread
{
    size_t n = 0;
    double mean = 0;
    double stdDev = 0;   // sqrt(sum (x - mean)^2 / (n - 1)); 0 for one value
    double min = 0, max = 0;
};
Spread spread(std::span<const double> x);

struct DcRun
{
    std::vector<DcFigures> captures;
    Spread mean;              // of the per-capture means
    double noise = 0;         // pooled: sqrt(mean of per-capture variances), codes
    double noiseVolts = 0;
    double min = 0, max = 0;
    std::vector<uint64_t> histogram;
};
DcRun dcRun(const std::vector<Capture> &captures, const Scale &scale);

struct SineRun
{
    std::vector<SineFit> fits;
    std::vector<SineQuality> quality;
    Spread frequencyHz, amplitude, offset, phase, residualRms, sinadDb, enob;
    // From the per-capture signal and noise-and-distortion powers averaged.
    SineQuality averaged;
    size_t notConverged = 0;   // four-parameter fits that did not converge
    // Whether the captures hold a sine at all: in more than half of them the
    // fit converged to an amplitude of 1 LSB to 2^bits whose power is above
    // the residual's (SINAD above 0 dB). A steady input fits an amplitude of
    // 0, noise alone one well below its power.
    size_t sinesFound = 0;
    bool found = false;
};
// freqHz > 0: three-parameter fits at that frequency; 0: four-parameter fits.
SineRun sineRun(const std::vector<Capture> &captures, double rateHz, double freqHz, const Scale &scale);

struct SpectrumRun
{
    // A tone at the frequency: without freqHz, a sine found by the fits;
    // with it, a fundamental above the noise (SNR above 0 dB).
    bool toneFound = false;
    Coherence coherence;
    Spectrum averaged;                 // power, bin by bin
    SpectrumFigures figures;           // of the averaged spectrum
    Spread snrDb, thdDb, sfdrDb, sinadDb;   // per capture
};
// The window defaults to rectangular for a coherent input and Blackman-Harris
// otherwise; freqHz 0 takes the frequency of four-parameter fits of the
// captures (their median).
SpectrumRun spectrumRun(const std::vector<Capture> &captures, double rateHz, double freqHz, const Scale &scale,
                        const Window *window = nullptr);

std::vector<uint64_t> histogramOf(const std::vector<Capture> &captures, const Scale &scale);

} // namespace analysis

#endif // ANALYSIS_AGGREGATE_H
