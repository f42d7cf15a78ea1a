// The measurement pictures, drawn with cairo: the sine fit over the samples
// with its residuals, the spectrum in dBFS against hertz with the harmonics
// marked, DNL and INL against code, and the DC run's code histogram. Each
// picture is one or two panels of a small chart: a frame, ticks at 1, 2 or 5
// times a power of ten (tickStep, shared with the capture plot), traces.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "cairo_plot.h"
#include "measure.h"
#include "plot.h"

namespace scope {

namespace {

// Components run from 0 to 1, as cairo_set_source_rgb takes them.
struct Rgb
{
    double r, g, b;
};
constexpr Rgb kBlue{0.12, 0.47, 0.71}, kRed{0.84, 0.15, 0.16}, kGreen{0.17, 0.63, 0.17}, kGrey{0.5, 0.5, 0.5};

// Gives six significant digits, so 12345.678 comes out as 12345.7. Values within 1e-12 of zero
// print as a plain 0: a tick loop that keeps adding its step can land on something like -2.8e-17
// where zero was meant, and that would become the label.
std::string num(double v)
{
    char b[32];
    std::snprintf(b, sizeof b, "%g", std::fabs(v) < 1e-12 ? 0.0 : v);
    return b;
}

// alignX and alignY say which point of the inked box lands on (x, y): 0 is its left or top edge,
// 0.5 the middle, 1 the right or bottom edge. Cairo starts text at an origin on the baseline, so
// the bearings are taken off to get from the box to that origin. With width 40, x_bearing 1, x 100
// and alignX 0.5 the origin is 79 and the ink runs from 80 to 120.
void text(cairo_t *cr, double x, double y, const std::string &s, double alignX, double alignY)
{
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    cairo_move_to(cr, x - e.width * alignX - e.x_bearing, y - e.height * alignY - e.y_bearing);
    cairo_show_text(cr, s.c_str());
}

// One panel: data ranges mapped onto a rectangle of the picture.
class Panel
{
public:
    // An empty or reversed range becomes one unit from its lower end, so that px and py do not
    // divide by zero and tickStep gets a positive span. The cairo context is borrowed; the panel
    // does not destroy it.
    Panel(cairo_t *cr, double left, double top, double w, double h, double x0, double x1, double y0, double y1)
        : cr_(cr), l_(left), t_(top), w_(w), h_(h), x0_(x0), x1_(x1 > x0 ? x1 : x0 + 1), y0_(y0),
          y1_(y1 > y0 ? y1 : y0 + 1)
    {
    }
    // Not clamped, so a point outside the range maps outside the rectangle; line, dots and bars
    // rely on clip() to cut it off.
    double px(double x) const { return l_ + (x - x0_) / (x1_ - x0_) * w_; }
    // Picture y grows downwards, hence y1_ minus the value. A value off the scale is held at the
    // edge: with top 50, height 200 and a range of 0 to 10, 10 maps to 50, 0 to 250, and 12 to 50
    // again.
    double py(double y) const { return t_ + (y1_ - std::clamp(y, y0_, y1_)) / (y1_ - y0_) * h_; }

    // Call this before the traces, since cairo paints later calls over earlier ones. xScale
    // changes the printed tick numbers but not their positions: with 1e3 a tick at 0.005 s reads 5
    // on an axis labelled in ms.
    void axes(const std::string &title, const std::string &xLabel, const std::string &yLabel, double xScale = 1)
    {
        cairo_set_line_width(cr_, 1);
        double xs = tickStep(x1_ - x0_, 10), ys = tickStep(y1_ - y0_, 8);
        // Starts at the first multiple of the step inside the range: from 508 with step 5 that is
        // ceil(101.6) * 5 = 510. The small allowance past x1_ keeps the last tick when the
        // repeated additions end slightly above it.
        for (double x = std::ceil(x0_ / xs) * xs; x <= x1_ + xs * 1e-9; x += xs) {
            cairo_set_source_rgb(cr_, 0.88, 0.88, 0.88);
            // The half unit centres a line of width 1 on one pixel column; on a whole coordinate
            // it would be smeared over two.
            cairo_move_to(cr_, std::round(px(x)) + 0.5, t_);
            cairo_line_to(cr_, std::round(px(x)) + 0.5, t_ + h_);
            cairo_stroke(cr_);
            cairo_set_source_rgb(cr_, 0, 0, 0);
            text(cr_, px(x), t_ + h_ + 6, num(x * xScale), 0.5, 0);
        }
        for (double y = std::ceil(y0_ / ys) * ys; y <= y1_ + ys * 1e-9; y += ys) {
            cairo_set_source_rgb(cr_, 0.88, 0.88, 0.88);
            cairo_move_to(cr_, l_, std::round(py(y)) + 0.5);
            cairo_line_to(cr_, l_ + w_, std::round(py(y)) + 0.5);
            cairo_stroke(cr_);
            cairo_set_source_rgb(cr_, 0, 0, 0);
            text(cr_, l_ - 6, py(y), num(y), 1, 0.5);
        }
        cairo_set_source_rgb(cr_, 0, 0, 0);
        cairo_rectangle(cr_, std::round(l_) + 0.5, std::round(t_) + 0.5, std::round(w_), std::round(h_));
        cairo_stroke(cr_);
        text(cr_, l_, t_ - 26, title, 0, 1);
        text(cr_, l_ + w_ / 2, t_ + h_ + 24, xLabel, 0.5, 0);
        // The origin moves to the label's centre and turns a quarter left, so the text reads
        // upwards; the restore keeps the turn away from later drawing.
        cairo_save(cr_);
        cairo_move_to(cr_, 0, 0);
        cairo_translate(cr_, l_ - 52, t_ + h_ / 2);
        cairo_rotate(cr_, -M_PI / 2);
        text(cr_, 0, 0, yLabel, 0.5, 0.5);
        cairo_restore(cr_);
    }
    // Joins the points in the order given. The loop runs to x.size() and indexes y with the same
    // i, so y must be at least as long; dots and bars ask the same.
    void line(const std::vector<double> &x, const std::vector<double> &y, Rgb c, double width = 1.5,
              bool dashed = false)
    {
        clip();
        cairo_set_source_rgb(cr_, c.r, c.g, c.b);
        cairo_set_line_width(cr_, width);
        // The dash pattern belongs to the state that clip() saved, so the restore below ends it
        // and the next trace is solid again.
        if (dashed) {
            double d[] = {5, 4};
            cairo_set_dash(cr_, d, 2, 0);
        }
        for (size_t i = 0; i < x.size(); ++i)
            (i ? cairo_line_to : cairo_move_to)(cr_, px(x[i]), py(y[i]));
        cairo_stroke(cr_);
        cairo_restore(cr_);
    }
    void dots(const std::vector<double> &x, const std::vector<double> &y, Rgb c, double r = 2.5)
    {
        clip();
        cairo_set_source_rgb(cr_, c.r, c.g, c.b);
        for (size_t i = 0; i < x.size(); ++i) {
            // Each dot is filled on its own because cairo_fill empties the path; a second arc on
            // an open path would be joined to the first by a line.
            cairo_arc(cr_, px(x[i]), py(y[i]), r, 0, 2 * M_PI);
            cairo_fill(cr_);
        }
        cairo_restore(cr_);
    }
    // Vertical bars from the bottom of the range, or from 0 when it lies inside.
    void bars(const std::vector<double> &x, const std::vector<double> &y, Rgb c, double width)
    {
        clip();
        cairo_set_source_rgb(cr_, c.r, c.g, c.b);
        // Zero must lie strictly inside the range to serve as the base. The spectrum's range ends
        // at 0 dBFS, so its bars stand on the bottom edge instead of hanging from the top.
        double base = py(y0_ < 0 && y1_ > 0 ? 0.0 : y0_);
        for (size_t i = 0; i < x.size(); ++i) {
            double top = py(y[i]);
            // A value below the base has the larger picture y, so the smaller of the two is the
            // upper edge and the height stays positive.
            cairo_rectangle(cr_, px(x[i]) - width / 2, std::min(top, base), width, std::fabs(base - top));
        }
        cairo_fill(cr_);
        cairo_restore(cr_);
    }
    void label(double x, double y, const std::string &s, Rgb c)
    {
        cairo_set_source_rgb(cr_, c.r, c.g, c.b);
        text(cr_, px(x), py(y) - 6, s, 0.5, 1);
    }
    // Lays the entries out leftwards from the right edge, hence the reverse walk, which leaves
    // them reading in the given order. With the edge at 970 and a text 50 wide, the text starts at
    // 920, its colour line runs from 894 to 914, and the next entry's text ends at 876.
    void legend(const std::vector<std::pair<std::string, Rgb>> &entries)
    {
        double x = l_ + w_;
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            cairo_text_extents_t e;
            cairo_text_extents(cr_, it->first.c_str(), &e);
            x -= e.x_advance;
            cairo_set_source_rgb(cr_, 0, 0, 0);
            text(cr_, x, t_ - 8, it->first, 0, 1);
            x -= 26;
            cairo_set_source_rgb(cr_, it->second.r, it->second.g, it->second.b);
            cairo_set_line_width(cr_, 3);
            cairo_move_to(cr_, x, t_ - 14);
            cairo_line_to(cr_, x + 20, t_ - 14);
            cairo_stroke(cr_);
            x -= 18;
        }
    }

private:
    // Leaves a cairo_save open that the caller must close with cairo_restore. A new clip is
    // intersected with the old one, so without the restore the next panel would be cut to this
    // one's rectangle.
    void clip()
    {
        cairo_save(cr_);
        cairo_rectangle(cr_, l_, t_, w_, h_);
        cairo_clip(cr_);
    }
    cairo_t *cr_;
    double l_, t_, w_, h_, x0_, x1_, y0_, y1_;
};

constexpr int kWidth = 1000, kHeight = 640;
// The left margin holds the tick numbers, which end 6 short of the frame, and the turned axis
// label centred 52 from it. That leaves 1000 - 90 - 30 = 880 for the plot.
constexpr double kLeft = 90, kRight = 30;

// Font and white ground come before draw: the helpers measure text in the current font, and a
// ground painted later would cover the picture.
void writePicture(const std::string &path, bool svg, const std::function<void(cairo_t *)> &draw)
{
    writeImage(path, svg ? ImageFormat::Svg : ImageFormat::Png, kWidth, kHeight, [&](cairo_t *cr) {
        cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 13);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        draw(cr);
    });
}

// pad is the share of the span added at each end: 100 to 300 with 0.05 gives 90 to 310. The span
// counts as at least 1e-9, so equal values still give a range with some width.
std::pair<double, double> rangeOf(const std::vector<double> &v, double pad)
{
    if (v.empty())
        return {0, 1};
    auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    double span = std::max(*hi - *lo, 1e-9);
    return {*lo - pad * span, *hi + pad * span};
}

// Needs at least one fit and one capture, a sample in that capture, and a residual for every
// sample. Only the first capture is drawn.
void drawSine(cairo_t *cr, const Measurement &m)
{
    const analysis::SineFit &f = m.sine.fits.front();
    const analysis::Capture &c = m.codes.front();
    std::vector<double> t, r, ft, fy;
    for (size_t i = 0; i < c.size(); ++i)
        t.push_back(double(i) / m.options.rateHz);
    // 801 evenly spaced points from the first sample to the last, whatever the sample count, so
    // the curve stays smooth where a period has few samples.
    for (int i = 0; i <= 800; ++i) {
        ft.push_back(t.back() * i / 800);
        fy.push_back(f.value(ft.back()));
    }
    r = f.residuals;
    const double h1 = 310, h2 = 150, top1 = 50, top2 = top1 + h1 + 80, w = kWidth - kLeft - kRight;
    auto [y0, y1] = rangeOf(c, 0.05);
    Panel a(cr, kLeft, top1, w, h1, 0, t.back(), y0, y1);
    a.axes("Sine fit of capture 1 (" + std::string(f.parameters == 3 ? "three" : "four") + "-parameter): " +
               num(std::round(f.frequencyHz * 1000) / 1000) + " Hz, amplitude " +
               num(std::round(f.amplitude * 100) / 100) + " codes",
           "time from the capture's first sample (ms)", "code", 1e3);
    a.line(ft, fy, kRed, 1.5);
    a.dots(t, c, kBlue);
    a.legend({{"samples", kBlue}, {"fit", kRed}});
    // The scale is symmetric and at least 1 code each way, so small residuals look small: a
    // largest one of 0.3 gives a limit of 1, one of 2 gives 2.2.
    double rmax = 1;
    for (double v : r)
        rmax = std::max(rmax, std::fabs(v) * 1.1);
    Panel b(cr, kLeft, top2, w, h2, 0, t.back(), -rmax, rmax);
    b.axes("Residuals: " + num(std::round(f.residualRms * 1000) / 1000) + " codes RMS", "time (ms)", "codes", 1e3);
    b.line({0, t.back()}, {0, 0}, kGrey, 1);
    b.line(t, r, kBlue, 1);
    b.dots(t, r, kBlue, 2);
}

void drawSpectrum(cairo_t *cr, const Measurement &m)
{
    const analysis::SpectrumRun &sp = m.spectrum;
    const analysis::SpectrumFigures &f = sp.figures;
    const double pfs = m.scale.fullScalePower();
    std::vector<double> hz, db;
    for (size_t k = 0; k < sp.averaged.power.size(); ++k) {
        hz.push_back(double(k) * sp.averaged.binHz());
        // These are powers, hence 10 and not 20 times the logarithm. The 1e-30 keeps a bin of zero
        // power from becoming minus infinity.
        db.push_back(10 * std::log10(std::max(sp.averaged.power[k], 1e-30) / pfs));
    }
    // Without a noise floor the range goes down to the weakest bin.
    const bool noise = f.noiseBins > 0;
    double lowest = noise ? f.floorDbfs : *std::min_element(db.begin(), db.end());
    // Goes at least 20 dB under the lowest level and down to a multiple of 20: -73.5 becomes
    // -93.5, then -100. The scale stops at -300 at the latest.
    double lo = std::max(-300.0, std::floor((lowest - 20) / 20) * 20);
    Panel p(cr, kLeft, 50, kWidth - kLeft - kRight, kHeight - 130, 0, m.options.rateHz / 2, lo, 0);
    p.axes("Spectrum, " + std::string(analysis::windowName(f.window)) + " window, " + std::to_string(m.captures) +
               " captures averaged: SNR " + (noise ? num(std::round(f.snrDb * 10) / 10) + " dB" : "not measured") +
               ", THD " + (f.distortionPower > 0 ? num(std::round(f.thdDb * 10) / 10) + " dB" : "below the floor") +
               ", SFDR " + num(std::round(f.sfdrDb * 10) / 10) + " dB",
           "frequency (Hz)", "dBFS");
    std::vector<double> base(hz.size(), lo);
    for (size_t k = 0; k < hz.size(); ++k) {
        int role = f.role[k];
        // The colours must agree with the legend below. A bars call has one colour, so each bin
        // gets a call of its own.
        Rgb c = role == 1 ? kBlue : role > 1 ? kRed : role < 0 ? kGrey : kGreen;
        p.bars({hz[k]}, {db[k]}, c, std::max(2.0, (kWidth - kLeft - kRight) / double(hz.size()) * 0.5));
    }
    if (noise)
        p.line({0, m.options.rateHz / 2}, {f.floorDbfs, f.floorDbfs}, kGrey, 1, true);
    p.label(f.fundamental.freqHz, f.fundamental.dBFS, "1", kBlue);
    // A harmonic whose inLobeOf is 0 or more gets no label. Weak ones are lifted to 3 dB above the
    // bottom so that their numbers stay clear of the edge.
    for (const analysis::Tone &t : f.harmonics)
        if (t.inLobeOf < 0)
            p.label(t.freqHz, std::max(t.dBFS, lo + 3), std::to_string(t.harmonic), kRed);
    p.legend({{"fundamental", kBlue}, {"harmonics 2-6", kRed}, {"noise", kGreen}, {"DC", kGrey}});
}

void drawDensity(cairo_t *cr, const Measurement &m)
{
    const analysis::CodeDensity &d = m.density;
    std::vector<double> k, dnl, bound, nbound, ik, inl, inlBf;
    // This loop stops before d.last while the next one includes it: codes 1 to 1022 give 1021 DNL
    // points and 1022 INL points. That is why k and ik are kept apart and each trace uses its own.
    for (int c = d.first; c < d.last; ++c) {
        k.push_back(c);
        dnl.push_back(d.dnl[size_t(c)]);
        bound.push_back(d.dnlBound[size_t(c)]);
        nbound.push_back(-d.dnlBound[size_t(c)]);
    }
    for (int c = d.first; c <= d.last; ++c) {
        ik.push_back(c);
        inl.push_back(d.inl[size_t(c)]);
        inlBf.push_back(d.inlBestFit[size_t(c)]);
    }
    const double w = kWidth - kLeft - kRight, h = 220;
    // Symmetric, at least 0.25 LSB each way, with headroom so that neither the extremes nor the
    // dashed bounds touch the frame.
    double dr = std::max({1.0 * 0.25, std::fabs(d.dnlMin) * 1.1, std::fabs(d.dnlMax) * 1.1, d.worstBound * 1.2});
    Panel a(cr, kLeft, 50, w, h, 0, m.scale.codes() - 1, -dr, dr);
    char t[160];
    std::snprintf(t, sizeof t, "DNL from %llu samples: %+.3f .. %+.3f LSB, %zu missing",
                  (unsigned long long)d.samples, d.dnlMin, d.dnlMax, d.missing.size());
    a.axes(t, "code", "DNL (LSB)");
    a.line(k, bound, kGrey, 1, true);
    a.line(k, nbound, kGrey, 1, true);
    a.line(k, dnl, kBlue, 1);
    // A missing code has no width, which is a DNL of -1, so its number is written there.
    for (int c : d.missing)
        a.label(c, -1, std::to_string(c), kRed);
    a.legend({{"DNL", kBlue}, {"bound at " + num(100 * d.confidence) + " %", kGrey}});
    auto both = inl;
    both.insert(both.end(), inlBf.begin(), inlBf.end());
    // One range holds both curves, centred on 0 and no tighter than 0.25 LSB: values from -0.4 to
    // 0.6 are padded to -0.5 and 0.7, giving a limit of 0.7.
    auto [y0, y1] = rangeOf(both, 0.1);
    double ir = std::max({0.25, std::fabs(y0), std::fabs(y1)});
    Panel b(cr, kLeft, 50 + h + 90, w, h, 0, m.scale.codes() - 1, -ir, ir);
    std::snprintf(t, sizeof t, "INL: end-point max %.3f LSB, best-fit max %.3f LSB, bow %+.3f LSB", d.inlMaxAbs,
                  d.inlBestFitMaxAbs, d.bowLsb);
    b.axes(t, "code", "INL (LSB)");
    b.line(ik, inl, kBlue, 1.2);
    b.line(ik, inlBf, kGreen, 1.2);
    b.legend({{"end-point", kBlue}, {"best-fit", kGreen}});
}

void drawHistogram(cairo_t *cr, const Measurement &m)
{
    const analysis::DcRun &d = m.dc;
    std::vector<double> k, n;
    // Keeping only codes that occurred lets the axis close in on them. At least one must have
    // occurred, because the maximum of n is read below.
    for (size_t c = 0; c < d.histogram.size(); ++c)
        if (d.histogram[c]) {
            k.push_back(double(c));
            n.push_back(double(d.histogram[c]));
        }
    auto [x0, x1] = rangeOf(k, 0.1);
    // Whole codes with at least one spare on each side, so the outer bars are not cut: code 512
    // alone gives 510 to 514.
    x0 = std::floor(x0 - 1), x1 = std::ceil(x1 + 1);
    Panel p(cr, kLeft, 50, kWidth - kLeft - kRight, kHeight - 130, x0, x1, 0, *std::max_element(n.begin(), n.end()) * 1.1);
    char t[160];
    std::snprintf(t, sizeof t, "Codes of %zu captures: mean %.3f, noise %.3f codes RMS", m.captures, d.mean.mean, d.noise);
    p.axes(t, "code", "samples");
    p.bars(k, n, kBlue, std::max(2.0, (kWidth - kLeft - kRight) / (x1 - x0) * 0.8));
}

} // namespace

// Picks the one picture that belongs to the kind of measurement, writes it and returns the paths
// in the order written. The drawing lambdas hold m by reference, which is sound because they run
// before this returns.
std::vector<std::string> writeMeasurePlots(const Measurement &m, const std::string &dir, bool svg)
{
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec)
        throw std::runtime_error("cannot make " + dir + ": " + ec.message());
    std::vector<std::pair<std::string, std::function<void(cairo_t *)>>> pictures;
    switch (m.options.what) {
    case Measure::Dc: pictures.emplace_back("histogram", [&](cairo_t *cr) { drawHistogram(cr, m); }); break;
    case Measure::Sine: pictures.emplace_back("sine-fit", [&](cairo_t *cr) { drawSine(cr, m); }); break;
    case Measure::Spectrum: pictures.emplace_back("spectrum", [&](cairo_t *cr) { drawSpectrum(cr, m); }); break;
    case Measure::Histogram: pictures.emplace_back("dnl-inl", [&](cairo_t *cr) { drawDensity(cr, m); }); break;
    }
    std::vector<std::string> written;
    for (const auto &[name, draw] : pictures) {
        // The PNG is written in any case; svg adds a second file of the same name beside it.
        for (bool asSvg : {false, true}) {
            if (asSvg && !svg)
                continue;
            std::string path = (std::filesystem::path(dir) / (name + (asSvg ? ".svg" : ".png"))).string();
            writePicture(path, asSvg, draw);
            written.push_back(path);
        }
    }
    return written;
}

} // namespace scope
