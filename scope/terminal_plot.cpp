/*
 * Draws sample traces as lines of text and formats a capture's statistics. braillePlot maps time
 * and volts to a dot grid, draws each trace into a Canvas, then turns each cell into one braille
 * character with optional colour escapes. The axis, its labels and the legend follow below.
 * Helpers work in two units, dots and cells, with 2 dots across and 4 down per cell, so positions
 * must be divided before they index a row or column.
 */
#include "terminal_plot.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace scope {

namespace {

// Columns left of the plot; the axis and legend lines indent by the same amount to stay aligned.
constexpr int kLabelWidth = 7;  // "3.0 V ┤"
const char *const kColours[] = {"\033[34m", "\033[31m", "\033[32m", "\033[35m", "\033[33m", "\033[36m"};
// Must match the length of kColours; a seventh series reuses the first colour.
constexpr int kColourCount = 6;
constexpr const char *kReset = "\033[0m";

// The braille cell bit for the dot at (x, y) inside its cell.
uint8_t dotBit(int x, int y)
{
    // Indexed row first: x = 1, y = 2 gives 0x20. x must be 0 or 1 and y 0 to 3.
    static const uint8_t bits[4][2] = {{0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}};
    return bits[y][x];
}

// Handles code points up to U+FFFF, in one to three bytes. U+2800, the empty braille cell, becomes
// E2 A0 80.
std::string utf8(char32_t c)
{
    std::string s;
    if (c < 0x80) {
        s += char(c);
    } else if (c < 0x800) {
        s += char(0xC0 | (c >> 6));
        s += char(0x80 | (c & 0x3F));
    } else {
        s += char(0xE0 | (c >> 12));
        s += char(0x80 | ((c >> 6) & 0x3F));
        s += char(0x80 | (c & 0x3F));
    }
    return s;
}

// Cells are stored row by row. A cell holds eight dots but one colour, so where series meet in a
// cell the last one drawn colours all its dots; -1 marks a cell never drawn.
struct Canvas
{
    int w, h;  // cells
    std::vector<uint8_t> dots;
    std::vector<int> colour;
    Canvas(int w_, int h_) : w(w_), h(h_), dots(size_t(w_ * h_)), colour(size_t(w_ * h_), -1) {}
    void set(int x, int y, int c)
    {
        // Dots outside the grid are dropped, so callers need not clip. With w = 72, dot (5, 9)
        // lands in cell 2 * 72 + 2 = 146 as bit 0x10.
        if (x < 0 || y < 0 || x >= 2 * w || y >= 4 * h)
            return;
        size_t i = size_t((y / 4) * w + x / 2);
        dots[i] |= dotBit(x % 2, y % 4);
        colour[i] = c;
    }
    // Bresenham's line in integers, both ends included; dy is kept negative. From (0, 0) to (2, 1)
    // it sets (0, 0), (1, 1) and (2, 1). Equal ends set one dot.
    void line(int x0, int y0, int x1, int y1, int c)
    {
        int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
        int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1, err = dx + dy;
        for (;;) {
            set(x0, y0, c);
            if (x0 == x1 && y0 == y1)
                return;
            // Taken once for both tests, since the first changes err; both may pass, giving a
            // diagonal step.
            int e2 = 2 * err;
            if (e2 >= dy) {
                err += dy;
                x0 += sx;
            }
            if (e2 <= dx) {
                err += dx;
                y0 += sy;
            }
        }
    }
};

// Counts bytes, not columns, so it suits ASCII only; longer text is cut.
std::string pad(std::string s, size_t width, bool right)
{
    if (s.size() >= width)
        return s.substr(0, width);
    return right ? std::string(width - s.size(), ' ') + s : s + std::string(width - s.size(), ' ');
}

} // namespace

std::vector<std::string> braillePlot(const std::vector<Series> &series, int cols, int rows, bool colour)
{
    int legend = int(series.size());
    int w = std::max(10, cols - kLabelWidth - 1);
    // Two lines go to the axis and its labels, one to each series: 80 x 24 with two series leaves
    // 72 x 20 cells. The minimums win on a tiny terminal, and the result then exceeds the
    // requested size.
    int h = std::max(3, rows - 2 - legend);
    const double span = timeSpan(series);

    Canvas cv(w, h);
    // Time 0 maps to dot 0 and span to the last dot, 2w - 1; span must not be zero.
    auto dotX = [&](double t) { return int(std::lround(t / span * (2 * w - 1))); };
    // Dot rows count downwards, so full scale is row 0. Volts beyond the scale are drawn on the
    // edge.
    auto dotY = [&](double v) {
        v = std::clamp(v, 0.0, kFullScaleVolts);
        return int(std::lround((kFullScaleVolts - v) / kFullScaleVolts * (4 * h - 1)));
    };
    for (size_t k = 0; k < series.size(); ++k)
        for (const auto &t : series[k].traces)
            for (size_t i = 0; i < t.size(); ++i) {
                int x = dotX(t[i].first), y = dotY(t[i].second);
                // The first point stands alone: a one-sample trace stays visible and separate
                // traces are not joined.
                if (i == 0)
                    cv.set(x, y, int(k));
                else
                    cv.line(dotX(t[i - 1].first), dotY(t[i - 1].second), x, y, int(k));
            }

    // Volt labels on the rows nearest 0, 0.5 ... 3 V, as room allows.
    double vstep = h >= 13 ? 0.5 : h >= 7 ? 1.0 : 1.5;
    std::vector<std::string> labels(static_cast<size_t>(h));
    for (double v = 0; v <= kFullScaleVolts + 1e-9; v += vstep) {
        char b[16];
        std::snprintf(b, sizeof b, "%.1f V", v);
        labels[size_t(dotY(v) / 4)] = b;
    }

    std::vector<std::string> out;
    for (int r = 0; r < h; ++r) {
        std::string line = pad(labels[size_t(r)], kLabelWidth - 2, true) + " " + (labels[size_t(r)].empty() ? "│" : "┤");
        // The colour now in force; an escape is written only when it changes, and empty cells go
        // back to the default.
        int current = -1;
        for (int c = 0; c < w; ++c) {
            size_t i = size_t(r * w + c);
            int want = cv.dots[i] ? cv.colour[i] : -1;
            if (colour && want != current) {
                line += want < 0 ? kReset : kColours[want % kColourCount];
                current = want;
            }
            line += utf8(char32_t(0x2800 + cv.dots[i]));
        }
        if (colour && current >= 0)
            line += kReset;
        out.push_back(line);
    }

    // Time axis: ticks under the plot and their labels, none running past the edge.
    int cellsPerTick = 8;
    double step = tickStep(span, std::max(1, w / cellsPerTick));
    std::string axis = std::string(kLabelWidth - 2, ' ') + " └";
    std::string under(size_t(kLabelWidth + w + 1), ' ');
    std::vector<bool> tick(size_t(w), false);
    for (int n = 0;; ++n) {
        // Multiplied rather than summed, so rounding does not build up; the slack in the test
        // keeps a tick that falls on the end.
        double t = n * step;
        if (t > span * (1 + 1e-9))
            break;
        int c = std::min(w - 1, dotX(t) / 2);
        tick[size_t(c)] = true;
        std::string l = timeLabel(t, step);
        size_t at = size_t(kLabelWidth + c);
        // A label starts at its tick's column and is left out if it would overrun the line or
        // touch the previous label; the tick remains.
        if (at + l.size() <= under.size() && (at == 0 || under[at - 1] == ' '))
            under.replace(at, l.size(), l);
    }
    // Built from flags because the box characters take several bytes and could not be replaced by
    // column.
    for (int c = 0; c < w; ++c)
        axis += tick[size_t(c)] ? "┬" : "─";
    out.push_back(axis);
    while (!under.empty() && under.back() == ' ')
        under.pop_back();
    out.push_back(under);

    for (size_t k = 0; k < series.size(); ++k) {
        std::string l = std::string(kLabelWidth, ' ');
        if (colour)
            l += kColours[k % kColourCount];
        l += "━━";
        if (colour)
            l += kReset;
        l += " " + series[k].label;
        out.push_back(l);
    }
    return out;
}

std::string summaryLine(const Capture &c, const std::string &prefix)
{
    CodeStats s = codeStats(c.codes);
    char b[200];
    // The mean is fractional and is scaled here: with a 3 V full scale, 511.6 * 3 / 1024 = 1.499
    // V. Text beyond 199 bytes is cut.
    std::snprintf(b, sizeof b, "%scapture %d: min %d (%.3f V)  max %d (%.3f V)  mean %.1f (%.3f V)  p-p %d (%.3f V)",
                  prefix.c_str(), c.number, s.min, volts(s.min), s.max, volts(s.max), s.mean,
                  s.mean * kFullScaleVolts / 1024.0, s.peakToPeak(), volts(s.peakToPeak()));
    return b;
}

void terminalSize(int fd, int &cols, int &rows)
{
    winsize ws{};
    // A pipe or file fails the ioctl, and a terminal may report zero; either way both values fall
    // back together.
    if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        cols = ws.ws_col;
        rows = ws.ws_row;
    } else {
        cols = 80;
        rows = 24;
    }
}

} // namespace scope
