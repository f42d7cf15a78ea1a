// The measurements of a run (--measure dc|sine|spectrum|histogram): the
// analysis library's figures over the recording's captures, as a text
// report, as JSON under "measurements", and as pictures (measure_plots.cpp).
#ifndef SCOPE_MEASURE_H
#define SCOPE_MEASURE_H

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "aggregate.h"
#include "capture.h"

namespace scope {

enum class Measure { Dc, Sine, Spectrum, Histogram };
// "dc", "sine", "spectrum", "histogram"; throws std::invalid_argument otherwise.
Measure parseMeasure(const std::string &name);
const char *measureName(Measure m);

// "rect" or "blackman-harris"; throws std::invalid_argument.
analysis::Window parseWindow(const std::string &name);

// The input's true amplitude and offset, in volts, for the gain and offset errors.
struct Reference
{
    double amplitudeVolts = 0, offsetVolts = 0;
};
// "AMPL,OFFSET"; throws std::invalid_argument.
Reference parseReference(const std::string &text);
// A board source's description "sine:FREQ,AMPL,OFFSET" as a reference, when it is one.
std::optional<Reference> referenceOf(const std::string &sourceDescription);

struct MeasureOptions
{
    Measure what = Measure::Sine;
    double rateHz = 0;                       // required
    double freqHz = 0;                       // 0: four-parameter fits / strongest bin
    std::optional<analysis::Window> window;  // unset: by coherence
    std::optional<Reference> reference;
    double confidence = 0.95;
    double resolutionLsb = 0.1;
};

struct Measurement
{
    MeasureOptions options;
    analysis::Scale scale;
    size_t captures = 0;
    std::vector<analysis::Capture> codes;    // the captures measured, for the pictures
    analysis::DcRun dc;
    analysis::SineRun sine;
    analysis::SpectrumRun spectrum;
    analysis::CodeDensity density;
    // With a reference, from the sine fits: x = (1 + g) v / Q + offset.
    std::optional<double> gainErrorPercent, offsetLsb;
};

// Throws std::invalid_argument when the run holds nothing to measure.
Measurement measure(const Recording &rec, const MeasureOptions &options);
std::string reportText(const Measurement &m);
nlohmann::ordered_json measurementJson(const Measurement &m);
// One PNG (and SVG with `svg`) per picture into `dir`; returns the paths written.
std::vector<std::string> writeMeasurePlots(const Measurement &m, const std::string &dir, bool svg);

} // namespace scope

#endif // SCOPE_MEASURE_H
