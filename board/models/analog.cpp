#include "analog.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cstdlib>
#include <limits>
#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <stdexcept>

namespace board {

namespace {

constexpr size_t kQuoted = 60;        // characters of a bad field that a message quotes
constexpr size_t kLongestRow = 4096;  // a CSV row longer than this is refused unread

std::string quoted(const std::string &text)
{
    return "'" + (text.size() > kQuoted ? text.substr(0, kQuoted) + "...' (" + std::to_string(text.size()) +
                                              " characters)"
                                        : text + "'");
}

std::string trimmed(const std::string &s)
{
    size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// A finite number, denormal and tiny ones included (strtod calls them out
// of range), with blanks around it allowed.
double number(const std::string &raw, const std::string &what)
{
    std::string text = trimmed(raw);
    errno = 0;
    char *end = nullptr;
    double v = text.empty() ? 0 : std::strtod(text.c_str(), &end);
    bool underflow = errno == ERANGE && std::fabs(v) <= DBL_MIN;
    if (text.empty() || end != text.c_str() + text.size() || (errno == ERANGE && !underflow) || !std::isfinite(v))
        throw std::invalid_argument(what + " " + quoted(raw) + " is not a finite number");
    return v;
}

// A number within [lo, hi], the range said in the message.
double bounded(const std::string &text, const std::string &what, double lo, double hi, const char *unit)
{
    double v = number(text, what);
    if (v < lo || v > hi) {
        std::ostringstream m;
        m << what << " " << quoted(text) << " must be from " << lo << " to " << hi << " " << unit;
        throw std::invalid_argument(m.str());
    }
    return v;
}

// Whether a CSV cell starts like a number: a header's cells do not.
bool numeric(const std::string &cell)
{
    std::string t = trimmed(cell);
    if (t.empty())
        return false;
    if (std::isdigit(uint8_t(t[0])) || t[0] == '+' || t[0] == '-' || t[0] == '.')
        return true;
    std::string low;
    for (char c : t.substr(0, 3))
        low += char(std::tolower(uint8_t(c)));
    return low == "nan" || low == "inf";
}

std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> out;
    std::string item;
    std::istringstream in(s);
    while (std::getline(in, item, sep))
        out.push_back(item);
    if (!s.empty() && s.back() == sep)
        out.push_back("");
    return out;
}

class Constant : public AnalogSource
{
public:
    explicit Constant(double v) : v_(v) {}
    double volts(double) const override { return v_; }
    std::string describe() const override { return "const:" + std::to_string(v_); }

private:
    double v_;
};

enum class Shape { Sine, Square, Triangle };

class Wave : public AnalogSource
{
public:
    Wave(Shape s, double f, double a, double o) : shape_(s), f_(f), a_(a), o_(o) {}
    double volts(double t) const override
    {
        double phase = f_ * t - std::floor(f_ * t);
        double u = 0;
        switch (shape_) {
        case Shape::Sine: u = std::sin(2 * std::numbers::pi * f_ * t); break;
        case Shape::Square: u = phase < 0.5 ? 1.0 : -1.0; break;
        case Shape::Triangle: {
            // Rises from 0 like the sine: peak at a quarter, trough at three quarters.
            double p = phase + 0.25;
            p -= std::floor(p);
            u = 1.0 - 4.0 * std::fabs(p - 0.5);
            break;
        }
        }
        return o_ + a_ * u;
    }
    std::string describe() const override
    {
        const char *n = shape_ == Shape::Sine ? "sine" : shape_ == Shape::Square ? "square" : "triangle";
        std::ostringstream s;
        s << n << ":" << f_ << "," << a_ << "," << o_;
        return s.str();
    }

private:
    Shape shape_;
    double f_, a_, o_;
};

// Uniform noise, a pure function of the seed and the microsecond, so that
// the value does not depend on when or how often it is asked for.
class Noise : public AnalogSource
{
public:
    Noise(uint64_t seed, double a, double o) : seed_(seed), a_(a), o_(o) {}
    double volts(double t) const override
    {
        uint64_t x = seed_ * 0x9E3779B97F4A7C15ull + uint64_t(std::llround(t * 1e6));
        x ^= x >> 30;
        x *= 0xBF58476D1CE4E5B9ull;
        x ^= x >> 27;
        x *= 0x94D049BB133111EBull;
        x ^= x >> 31;
        double u = double(x >> 11) / double(1ull << 53);  // [0, 1)
        return o_ + a_ * (2 * u - 1);
    }
    std::string describe() const override { return "noise:" + std::to_string(seed_); }

private:
    uint64_t seed_;
    double a_, o_;
};

// Piecewise linear through the recorded points; the first and last values
// hold outside the recording.
// Piecewise linear through the recorded points, in simulated seconds from
// reset; the first and last values hold outside the recording, or the whole
// recording repeats with the last row's time as its period.
class Trace : public AnalogSource
{
public:
    Trace(const std::string &path, bool repeat) : path_(path), repeat_(repeat)
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            throw std::invalid_argument("cannot read CSV file '" + path + "'");
        std::string line;
        int lineNo = 0;
        bool first = true;
        while (readRow(in, line, ++lineNo)) {
            if (lineNo == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
                line.erase(0, 3);  // a UTF-8 byte-order mark
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (trimmed(line).empty() || trimmed(line)[0] == '#')
                continue;
            auto cells = split(line, line.find(';') != std::string::npos ? ';' : ',');
            auto where = [&] { return path + ":" + std::to_string(lineNo) + ": "; };
            if (cells.size() < 2)
                throw std::invalid_argument(where() + "expected time,voltage");
            // Only a first row whose cells are not numbers is a header.
            bool header = first && !numeric(cells[0]) && !numeric(cells[1]);
            first = false;
            if (header)
                continue;
            double t, v;
            try {
                t = number(cells[0], "time");
                v = number(cells[1], "voltage");
            } catch (const std::invalid_argument &e) {
                throw std::invalid_argument(where() + e.what());
            }
            if (!points_.empty() && t <= points_.back().first)
                throw std::invalid_argument(where() + "times must increase");
            points_.emplace_back(t, v);
        }
        if (points_.empty())
            throw std::invalid_argument("CSV file '" + path + "' holds no time,voltage rows");
        if (repeat_ && !(points_.back().first > 0))
            throw std::invalid_argument("CSV file '" + path + "': to repeat, the last row's time (the period) must be above 0");
    }
    double volts(double t) const override
    {
        if (repeat_)
            t -= std::floor(t / points_.back().first) * points_.back().first;
        if (t <= points_.front().first)
            return points_.front().second;
        if (t >= points_.back().first)
            return points_.back().second;
        auto hi = std::upper_bound(points_.begin(), points_.end(), t,
                                   [](double x, const auto &p) { return x < p.first; });
        auto lo = hi - 1;
        double k = (t - lo->first) / (hi->first - lo->first);
        return lo->second + k * (hi->second - lo->second);
    }
    std::string describe() const override { return "csv:" + path_ + (repeat_ ? ",repeat" : ""); }

private:
    // One row, refused before it is held whole if it is longer than any
    // time,voltage row needs.
    bool readRow(std::istream &in, std::string &line, int lineNo)
    {
        line.clear();
        for (int c; (c = in.get()) != EOF;) {
            if (c == '\n')
                return true;
            if (line.size() == kLongestRow)
                throw std::invalid_argument(path_ + ":" + std::to_string(lineNo) + ": the row is longer than " +
                                            std::to_string(kLongestRow) + " characters");
            line += char(c);
        }
        return !line.empty();
    }
    std::string path_;
    bool repeat_;
    std::vector<std::pair<double, double>> points_;
};

} // namespace

std::unique_ptr<AnalogSource> parseAnalogSource(const std::string &spec)
{
    // Volts beyond these only clamp at the converter; frequencies beyond
    // this are no wave at the sample rate.
    constexpr double kVolts = 1000, kMaxHz = 1e9;
    auto colon = spec.find(':');
    std::string kind = colon == std::string::npos ? "" : spec.substr(0, colon);
    std::string args = colon == std::string::npos ? spec : spec.substr(colon + 1);
    if (kind.empty() || kind == "const")
        return std::make_unique<Constant>(bounded(args, "voltage", -kVolts, kVolts, "V"));
    if (kind == "csv") {
        bool repeat = args.size() > 7 && args.compare(args.size() - 7, 7, ",repeat") == 0;
        if (repeat)
            args.erase(args.size() - 7);
        if (args.empty())
            throw std::invalid_argument("csv: needs a file name");
        return std::make_unique<Trace>(args, repeat);
    }
    auto p = split(args, ',');
    if (p.empty() || p.size() > 3 || p[0].empty())
        throw std::invalid_argument("'" + spec + "': expected " + kind + ":" +
                                    (kind == "noise" ? "SEED" : "FREQ") + "[,AMPLITUDE[,OFFSET]]");
    double amp = p.size() > 1 ? bounded(p[1], "amplitude", -kVolts, kVolts, "V") : 1.4;
    double offset = p.size() > 2 ? bounded(p[2], "offset", -kVolts, kVolts, "V") : 1.5;
    if (kind == "noise") {
        size_t used = 0;
        uint64_t seed = 0;
        try {
            if (p[0][0] != '-' && p[0][0] != '+')
                seed = std::stoull(p[0], &used, 10);
        } catch (const std::exception &) {
            used = 0;
        }
        if (used != p[0].size())
            throw std::invalid_argument("noise seed " + quoted(p[0]) + " must be a whole number from 0 to " +
                                        std::to_string(std::numeric_limits<uint64_t>::max()));
        return std::make_unique<Noise>(seed, amp, offset);
    }
    double f = number(p[0], "frequency");
    if (!(f > 0) || f > kMaxHz)
        throw std::invalid_argument("frequency " + quoted(p[0]) + " must be above 0 and at most 1e9 Hz");
    if (kind == "sine")
        return std::make_unique<Wave>(Shape::Sine, f, amp, offset);
    if (kind == "square")
        return std::make_unique<Wave>(Shape::Square, f, amp, offset);
    if (kind == "triangle")
        return std::make_unique<Wave>(Shape::Triangle, f, amp, offset);
    throw std::invalid_argument("unknown source '" + kind + "' (const, sine, square, triangle, noise, csv)");
}

uint16_t adcCode(double v)
{
    double c = std::floor(v / 3.0 * 1024.0);
    return uint16_t(std::clamp(c, 0.0, 1023.0));
}

double temperatureSensorVolts(double celsius) { return 2.7 - (celsius + 55.0) / 75.0; }

} // namespace board
