// What a run captured, in one plain struct that every output (CSV, JSON,
// plots, summaries) and every later analysis reads. Codes are kept as the
// device printed them; times and volts are derived.
#ifndef SCOPE_CAPTURE_H
#define SCOPE_CAPTURE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace scope {

inline constexpr int kMaxCode = 1023;
inline constexpr double kFullScaleVolts = 3.0;

// Volts for a 10-bit code: 1024 steps over 0 to 3 V.
inline double volts(int code) { return code * kFullScaleVolts / 1024.0; }

// What the program announced before a capture.
struct Settings
{
    int rateHz = 0;   // "Sample frequency (Hz): N"
    int samples = 0;  // "Number of samples: N"
    bool operator==(const Settings &) const = default;
};

struct Capture
{
    int number = 0;       // 1-based; bad lines take a number too, so reports and rows agree
    double time = 0;      // when the line was asked for, seconds from the start of the run (the source's clock)
    Settings settings;    // announced just before it
    std::vector<uint16_t> codes;
};

struct BadLine
{
    int number = 0;
    std::string problem;  // "capture 3: field 17 'x12' is not a decimal"
};

struct Recording
{
    std::string source;        // "board IMAGE", "tcp HOST:PORT", "serial DEVICE", or a CSV file's path
    std::string clock;         // "simulated" or "host": what Capture::time counts
    double rateHz = 0;         // the rate sample times use: --rate, else the first announced rate
    bool rateGiven = false;    // from --rate, not from the device
    std::optional<Settings> settings;  // the first settings the device announced
    std::vector<Capture> captures;
    std::vector<BadLine> badLines;
    std::vector<std::string> notes;    // things worth telling that are not errors
    double seconds = 0;        // length of the run, the source's clock
    std::string started;       // host wall time at the start, ISO 8601
    std::vector<std::string> commandLine;

    // Seconds from a capture's first sample to its sample i.
    double sampleTime(const Capture &c, size_t i) const
    {
        double r = rateHz > 0 ? rateHz : c.settings.rateHz;
        return r > 0 ? double(i) / r : 0.0;
    }
};

// Figures for a capture's summary line.
struct CodeStats
{
    int min = 0, max = 0;
    double mean = 0;
    int peakToPeak() const { return max - min; }
};
CodeStats codeStats(const std::vector<uint16_t> &codes);

} // namespace scope

#endif // SCOPE_CAPTURE_H
