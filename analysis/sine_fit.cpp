#include "sine_fit.h"

#include <array>
#include <cmath>
#include <complex>
#include <numbers>

namespace analysis {

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

// Solves the normal equations (D^T D) x = D^T y for up to four columns,
// by Gaussian elimination with partial pivoting. False if singular.
template <int P>
bool leastSquares(const std::vector<std::array<double, P>> &d, std::span<const double> y, std::array<double, P> &x)
{
    std::array<std::array<double, P + 1>, P> m{};
    for (size_t n = 0; n < d.size(); ++n)
        for (int i = 0; i < P; ++i) {
            for (int j = 0; j < P; ++j)
                m[i][j] += d[n][i] * d[n][j];
            m[i][P] += d[n][i] * y[n];
        }
    for (int c = 0; c < P; ++c) {
        int piv = c;
        for (int r = c + 1; r < P; ++r)
            if (std::fabs(m[r][c]) > std::fabs(m[piv][c]))
                piv = r;
        if (m[piv][c] == 0)
            return false;
        std::swap(m[c], m[piv]);
        for (int r = 0; r < P; ++r) {
            if (r == c)
                continue;
            double k = m[r][c] / m[c][c];
            for (int j = c; j <= P; ++j)
                m[r][j] -= k * m[c][j];
        }
    }
    for (int i = 0; i < P; ++i)
        x[i] = m[i][P] / m[i][i];
    return true;
}

void finish(SineFit &f, std::span<const double> y, double rateHz)
{
    f.amplitude = std::hypot(f.a, f.b);
    f.phase = std::atan2(-f.b, f.a);
    f.residuals.resize(y.size());
    double ss = 0;
    for (size_t n = 0; n < y.size(); ++n) {
        f.residuals[n] = y[n] - f.value(double(n) / rateHz);
        ss += f.residuals[n] * f.residuals[n];
    }
    f.residualRms = y.empty() ? 0 : std::sqrt(ss / double(y.size()));
}

} // namespace

double SineFit::value(double t) const
{
    double w = kTwoPi * frequencyHz * t;
    return a * std::cos(w) + b * std::sin(w) + offset;
}

double estimateFrequency(std::span<const double> y, double rateHz)
{
    const size_t n = y.size();
    if (n < 4)
        return 0;
    double mean = 0;
    for (double v : y)
        mean += v;
    mean /= double(n);
    // |X(f)|^2 = |sum (y[n] - mean) e^{-j 2 pi f n / fs}|^2 on a grid of fs / (16 N),
    // from half a bin (below which the mean dominates) to fs / 2.
    const int grid = 16 * int(n);
    double best = -1, bestF = 0;
    for (int k = 8; k <= grid / 2; ++k) {
        double w = kTwoPi * double(k) / double(grid);
        std::complex<double> s = 0, step = std::polar(1.0, -w), e = 1;
        for (size_t i = 0; i < n; ++i) {
            s += (y[i] - mean) * e;
            e *= step;
        }
        double p = std::norm(s);
        if (p > best) {
            best = p;
            bestF = double(k) / double(grid) * rateHz;
        }
    }
    return bestF;
}

SineFit fitSine3(std::span<const double> y, double rateHz, double freqHz)
{
    SineFit f;
    f.n = y.size();
    f.parameters = 3;
    f.frequencyHz = freqHz;
    std::vector<std::array<double, 3>> d(y.size());
    for (size_t n = 0; n < y.size(); ++n) {
        double w = kTwoPi * freqHz * double(n) / rateHz;
        d[n] = {std::cos(w), std::sin(w), 1.0};
    }
    std::array<double, 3> x{};
    f.converged = leastSquares<3>(d, y, x);
    f.a = x[0];
    f.b = x[1];
    f.offset = x[2];
    finish(f, y, rateHz);
    return f;
}

SineFit fitSine4(std::span<const double> y, double rateHz, double freqHz)
{
    if (freqHz <= 0)
        freqHz = estimateFrequency(y, rateHz);
    SineFit f = fitSine3(y, rateHz, freqHz);
    f.parameters = 4;
    f.converged = false;
    // Time in samples keeps the columns of one size; w in radians per sample.
    double w = kTwoPi * freqHz / rateHz;
    std::vector<std::array<double, 4>> d(y.size());
    for (f.iterations = 1; f.iterations <= 50; ++f.iterations) {
        for (size_t n = 0; n < y.size(); ++n) {
            double t = double(n), c = std::cos(w * t), s = std::sin(w * t);
            d[n] = {c, s, 1.0, -f.a * t * s + f.b * t * c};
        }
        std::array<double, 4> x{};
        // A step that leaves 0 .. fs/2 (as on a steady input, where the
        // frequency column is all zeros but for noise) is not taken: the fit
        // stays at the last frequency and has not converged.
        if (!leastSquares<4>(d, y, x) || w + x[3] <= 0 || w + x[3] >= std::numbers::pi)
            break;
        f.a = x[0];
        f.b = x[1];
        f.offset = x[2];
        w += x[3];
        if (std::fabs(x[3]) < 1e-9 * kTwoPi) {
            f.converged = true;
            break;
        }
    }
    // The last step moved w; the linear part is refitted at the final w.
    SineFit g = fitSine3(y, rateHz, w / kTwoPi * rateHz);
    g.parameters = 4;
    g.iterations = f.iterations;
    g.converged = f.converged && g.converged;
    return g;
}

SineQuality sineQuality(double signalPower, double nadPower, const Scale &scale)
{
    SineQuality q;
    q.signalPower = signalPower;
    q.nadPower = nadPower;
    q.sinadDb = 10 * std::log10(signalPower / nadPower);
    q.enob = std::log2(scale.codes() / (std::sqrt(12.0) * std::sqrt(nadPower)));
    return q;
}

SineQuality sineQuality(const SineFit &fit, const Scale &scale)
{
    double ss = 0;
    for (double r : fit.residuals)
        ss += r * r;
    double dof = double(fit.n) - double(fit.parameters);
    return sineQuality(fit.amplitude * fit.amplitude / 2, dof > 0 ? ss / dof : 0.0, scale);
}

} // namespace analysis
