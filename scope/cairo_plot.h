// The plot as a PNG or SVG file, drawn with cairo: every trace of every
// series against time, volts 0 to 3 V up the side, the legend above the
// plot area (outside it, so the area holds nothing but grid and traces).
#ifndef SCOPE_CAIRO_PLOT_H
#define SCOPE_CAIRO_PLOT_H

#include <cairo.h>

#include <functional>
#include <string>
#include <vector>

#include "plot.h"

namespace scope {

enum class ImageFormat { Png, Svg };

// A picture of width x height drawn by `draw` into a PNG or SVG file;
// throws std::runtime_error naming the file when it cannot be written.
void writeImage(const std::string &path, ImageFormat format, int width, int height,
                const std::function<void(cairo_t *)> &draw);

// Throws std::runtime_error naming the file when it cannot be written.
// `title`, when given, goes above the legend.
void writePlot(const std::vector<Series> &series, const std::string &path, ImageFormat format,
               const std::string &title = "", int width = 1000, int height = 600);

} // namespace scope

#endif // SCOPE_CAIRO_PLOT_H
