/*
 * Turns series of time and voltage samples into a picture file through cairo. writePlot wraps draw
 * in a callback and hands it to writeImage, which owns the surface and context and turns a cairo
 * error into an exception. draw lays out the legend before anything else, because the number of
 * legend rows decides where the plot area starts. It then paints the grid, the clipped traces, the
 * frame and the legend in that order, so later layers cover earlier ones.
 */
#include "cairo_plot.h"

#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace scope {

namespace {

struct Rgb
{
    double r, g, b;
};
// Indexed modulo its size, so a seventh series gets the first colour again. Traces and legend must
// use the same index to match.
const Rgb kPalette[] = {{0.12, 0.47, 0.71}, {0.84, 0.15, 0.16}, {0.17, 0.63, 0.17},
                        {0.58, 0.40, 0.74}, {1.00, 0.50, 0.05}, {0.09, 0.75, 0.81}};

// Places the inked box of the string, not its origin, against (x, y): 0 puts the left or top edge
// there, 0.5 the centre, 1 the right or bottom edge. With width 40 and x_bearing 2, alignX 1 at x
// = 100 starts at 58, so the ink runs from 60 to 100. Uses the font and colour currently set.
void text(cairo_t *cr, double x, double y, const std::string &s, double alignX, double alignY)
{
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    cairo_move_to(cr, x - e.width * alignX - e.x_bearing, y - e.height * alignY - e.y_bearing);
    cairo_show_text(cr, s.c_str());
}

void draw(cairo_t *cr, const std::vector<Series> &series, const std::string &title, int width, int height)
{
    // Set before the legend is measured, since text extents depend on the current font.
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 13);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);

    // Legend entries laid out in rows across the top margin.
    struct Entry
    {
        double x, y;
        size_t k;
    };
    std::vector<Entry> entries;
    const double left = 80, right = 30, bottom = 60, swatch = 28, gap = 24, rowH = 20;
    double x = left, y = 18;
    if (!title.empty()) {
        cairo_set_source_rgb(cr, 0, 0, 0);
        text(cr, left, y, title, 0, 0.5);
        y += rowH;
    }
    for (size_t k = 0; k < series.size(); ++k) {
        cairo_text_extents_t e;
        cairo_text_extents(cr, series[k].label.c_str(), &e);
        double w = swatch + 6 + e.x_advance;
        // The first entry in a row stays there even if too wide; wrapping it would only leave an
        // empty row.
        if (x > left && x + w > width - right) {
            x = left;
            y += rowH;
        }
        entries.push_back({x, y, k});
        x += w + gap;
    }
    // With a title and one legend row, y is 38 and top is 60; at height 600 that leaves a plot
    // area 480 high.
    const double top = y + 22;
    const double pw = width - left - right, ph = height - top - bottom;

    const double span = timeSpan(series);
    auto px = [&](double t) { return left + t / span * pw; };
    // Pixel y grows downwards, so full scale maps to top and 0 V to top + ph. With top 60 and ph
    // 480, 1.5 V lands at 300. Values out of range are held at the edge.
    auto py = [&](double v) { return top + (kFullScaleVolts - std::clamp(v, 0.0, kFullScaleVolts)) / kFullScaleVolts * ph; };

    // Grid and labels.
    cairo_set_line_width(cr, 1);
    double step = tickStep(span, 10);
    // The small tolerance keeps the last tick when rounding puts n * step just above span.
    for (int n = 0; n * step <= span * (1 + 1e-9); ++n) {
        // A one-pixel line centred on a half coordinate fills one pixel column; on a whole
        // coordinate it would smear across two.
        double gx = std::round(px(n * step)) + 0.5;
        cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
        cairo_move_to(cr, gx, top);
        cairo_line_to(cr, gx, top + ph);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        text(cr, gx, top + ph + 8, timeLabel(n * step, step), 0.5, 0);
    }
    // Six steps of 0.5 V reach exactly kFullScaleVolts, so this count depends on that constant.
    for (int n = 0; n <= 6; ++n) {
        double v = n * 0.5, gy = std::round(py(v)) + 0.5;
        cairo_set_source_rgb(cr, 0.88, 0.88, 0.88);
        cairo_move_to(cr, left, gy);
        cairo_line_to(cr, left + pw, gy);
        cairo_stroke(cr);
        char b[16];
        std::snprintf(b, sizeof b, "%.1f V", v);
        cairo_set_source_rgb(cr, 0, 0, 0);
        text(cr, left - 8, gy, b, 1, 0.5);
    }
    text(cr, left + pw / 2, height - 10, "time from the capture's first sample", 0.5, 1);

    // Traces, clipped to the area; markers where samples are far enough apart to see.
    cairo_save(cr);
    // The clip lasts until cairo_restore; without that the frame's outer half and the legend would
    // be cut off too.
    cairo_rectangle(cr, left, top, pw, ph);
    cairo_clip(cr);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    for (size_t k = 0; k < series.size(); ++k) {
        const Rgb &c = kPalette[k % std::size(kPalette)];
        // Overlapping traces of one series stay visible through each other.
        double alpha = series[k].traces.size() > 1 ? 0.6 : 1.0;
        cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
        for (const auto &t : series[k].traces) {
            if (t.empty())
                continue;
            cairo_set_line_width(cr, 1.5);
            for (size_t i = 0; i < t.size(); ++i)
                (i ? cairo_line_to : cairo_move_to)(cr, px(t[i].first), py(t[i].second));
            cairo_stroke(cr);
            // Uses the average spacing as if the trace spanned the full width: at the default 1000
            // pixels pw is 890, so up to 148 samples get markers.
            if (pw / double(t.size()) >= 6)
                for (const auto &[ts, v] : t) {
                    cairo_arc(cr, px(ts), py(v), 2, 0, 2 * M_PI);
                    cairo_fill(cr);
                }
        }
    }
    cairo_restore(cr);

    // Frame, then the legend.
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_rectangle(cr, std::round(left) + 0.5, std::round(top) + 0.5, std::round(pw), std::round(ph));
    cairo_stroke(cr);
    for (const Entry &e : entries) {
        const Rgb &c = kPalette[e.k % std::size(kPalette)];
        cairo_set_source_rgb(cr, c.r, c.g, c.b);
        cairo_set_line_width(cr, 3);
        cairo_move_to(cr, e.x, e.y);
        cairo_line_to(cr, e.x + swatch, e.y);
        cairo_stroke(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        text(cr, e.x + swatch + 6, e.y, series[e.k].label, 0, 0.5);
    }
}

} // namespace

void writeImage(const std::string &path, ImageFormat format, int width, int height,
                const std::function<void(cairo_t *)> &draw)
{
    // The SVG surface is bound to the path from the start, while the PNG surface is only memory
    // until it is written out below.
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        format == ImageFormat::Png ? cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height)
                                   : cairo_svg_surface_create(path.c_str(), width, height),
        cairo_surface_destroy);
    cairo_t *cr = cairo_create(surface.get());
    draw(cr);
    // Cairo keeps the first error in the context, so one check after drawing covers all the calls;
    // it must be read before the context is destroyed.
    cairo_status_t st = cairo_status(cr);
    cairo_destroy(cr);
    if (format == ImageFormat::Png && st == CAIRO_STATUS_SUCCESS)
        st = cairo_surface_write_to_png(surface.get(), path.c_str());
    // Finishing flushes the SVG output, so its write errors can only show in the surface status
    // read afterwards.
    cairo_surface_finish(surface.get());
    if (st == CAIRO_STATUS_SUCCESS)
        st = cairo_surface_status(surface.get());
    if (st != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error("cannot write " + path + ": " + cairo_status_to_string(st));
}

void writePlot(const std::vector<Series> &series, const std::string &path, ImageFormat format,
               const std::string &title, int width, int height)
{
    writeImage(path, format, width, height, [&](cairo_t *cr) { draw(cr, series, title, width, height); });
}

} // namespace scope
