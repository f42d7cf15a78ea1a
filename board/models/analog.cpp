#include "analog.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <stdexcept>

namespace board {

namespace {

double number(const std::string &text, const std::string &what)
{
    size_t used = 0;
    double v;
    try {
        v = std::stod(text, &used);
    } catch (const std::exception &) {
        throw std::invalid_argument(what + " '" + text + "' is not a number");
    }
    if (used != text.size() || !std::isfinite(v))
        throw std::invalid_argument(what + " '" + text + "' is not a number");
    return v;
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
class Trace : public AnalogSource
{
public:
    explicit Trace(const std::string &path) : path_(path)
    {
        std::ifstream in(path);
        if (!in)
            throw std::invalid_argument("cannot read CSV file '" + path + "'");
        std::string line;
        int lineNo = 0;
        while (std::getline(in, line)) {
            ++lineNo;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.empty() || line[0] == '#')
                continue;
            auto cells = split(line, line.find(';') != std::string::npos ? ';' : ',');
            if (cells.size() < 2)
                throw std::invalid_argument(path + ":" + std::to_string(lineNo) + ": expected time,voltage");
            double t, v;
            try {
                t = number(cells[0], "time");
                v = number(cells[1], "voltage");
            } catch (const std::invalid_argument &e) {
                if (points_.empty() && lineNo == 1)
                    continue;  // a header line
                throw std::invalid_argument(path + ":" + std::to_string(lineNo) + ": " + e.what());
            }
            if (!points_.empty() && t <= points_.back().first)
                throw std::invalid_argument(path + ":" + std::to_string(lineNo) + ": times must increase");
            points_.emplace_back(t, v);
        }
        if (points_.empty())
            throw std::invalid_argument("CSV file '" + path + "' holds no time,voltage rows");
    }
    double volts(double t) const override
    {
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
    std::string describe() const override { return "csv:" + path_; }

private:
    std::string path_;
    std::vector<std::pair<double, double>> points_;
};

} // namespace

std::unique_ptr<AnalogSource> parseAnalogSource(const std::string &spec)
{
    auto colon = spec.find(':');
    std::string kind = colon == std::string::npos ? "" : spec.substr(0, colon);
    std::string args = colon == std::string::npos ? spec : spec.substr(colon + 1);
    if (kind.empty() || kind == "const")
        return std::make_unique<Constant>(number(args, "voltage"));
    if (kind == "csv") {
        if (args.empty())
            throw std::invalid_argument("csv: needs a file name");
        return std::make_unique<Trace>(args);
    }
    auto p = split(args, ',');
    if (p.empty() || p.size() > 3 || p[0].empty())
        throw std::invalid_argument("'" + spec + "': expected " + kind + ":" +
                                    (kind == "noise" ? "SEED" : "FREQ") + "[,AMPLITUDE[,OFFSET]]");
    double amp = p.size() > 1 ? number(p[1], "amplitude") : 1.4;
    double offset = p.size() > 2 ? number(p[2], "offset") : 1.5;
    if (kind == "noise") {
        double seed = number(p[0], "seed");
        if (seed < 0 || seed != std::floor(seed))
            throw std::invalid_argument("noise seed '" + p[0] + "' must be a whole number");
        return std::make_unique<Noise>(uint64_t(seed), amp, offset);
    }
    double f = number(p[0], "frequency");
    if (f <= 0)
        throw std::invalid_argument("frequency '" + p[0] + "' must be above 0");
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
