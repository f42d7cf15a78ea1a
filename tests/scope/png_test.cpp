// The PNG read back with cairo: the plot area is found from its frame, and
// the trace's pixels must lie where the volts put them, for a constant on
// one row and for a sine across its band. The SVG is checked to be one.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>

#include "analog.h"
#include "scope_run.h"

namespace {

using namespace scopetest;

struct Image
{
    int w = 0, h = 0, top = -1, bottom = -1, left = -1, right = -1;
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[size_t(y * w + x)]; }
};

bool dark(uint32_t p) { return ((p >> 16) & 0xFF) < 60 && ((p >> 8) & 0xFF) < 60 && (p & 0xFF) < 60; }
// The first series' blue, anti-aliased against white or grey.
bool blue(uint32_t p)
{
    int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    return b - r > 60 && b - g > 25;
}

Image load(const std::string &path)
{
    Image im;
    cairo_surface_t *s = cairo_image_surface_create_from_png(path.c_str());
    EXPECT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS) << path;
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS)
        return im;
    im.w = cairo_image_surface_get_width(s);
    im.h = cairo_image_surface_get_height(s);
    int stride = cairo_image_surface_get_stride(s);
    const unsigned char *d = cairo_image_surface_get_data(s);
    for (int y = 0; y < im.h; ++y)
        for (int x = 0; x < im.w; ++x)
            im.px.push_back(*reinterpret_cast<const uint32_t *>(d + y * stride + x * 4));
    cairo_surface_destroy(s);
    // The frame: the rows and columns that are dark over most of the image.
    for (int y = 0; y < im.h; ++y) {
        int n = 0;
        for (int x = 0; x < im.w; ++x)
            n += dark(im.at(x, y));
        if (n > im.w / 2) {
            if (im.top < 0)
                im.top = y;
            im.bottom = y;
        }
    }
    for (int x = 0; x < im.w; ++x) {
        int n = 0;
        for (int y = 0; y < im.h; ++y)
            n += dark(im.at(x, y));
        if (n > im.h / 2) {
            if (im.left < 0)
                im.left = x;
            im.right = x;
        }
    }
    return im;
}

double yOf(const Image &im, double volts) { return im.bottom - volts / 3.0 * (im.bottom - im.top); }

// The second series' red.
bool red(uint32_t p) { return int((p >> 16) & 0xFF) - int(p & 0xFF) > 80; }

// The rows that hold trace pixels, and the columns, inside the frame.
void traceExtent(const Image &im, int &minY, int &maxY, int &minX, int &maxX, bool (*colour)(uint32_t) = blue)
{
    minY = minX = 1 << 30;
    maxY = maxX = -1;
    for (int y = im.top + 1; y < im.bottom; ++y)
        for (int x = im.left + 1; x < im.right; ++x)
            if (colour(im.at(x, y))) {
                minY = std::min(minY, y);
                maxY = std::max(maxY, y);
                minX = std::min(minX, x);
                maxX = std::max(maxX, x);
            }
}

TEST(Png, AConstantLiesOnOneRowAtItsHeightAcrossThePlot)
{
    for (const char *v : {"0.6", "1.5", "2.4"}) {
        std::string png = temp("scope_const.png");
        auto r = scope({"--board", firmware("veltrane.elf"), "--adc1", std::string("const:") + v, "--png", png});
        ASSERT_EQ(r.status, 0) << r.err;
        Image im = load(png);
        ASSERT_GT(im.bottom - im.top, 300) << "no frame found";
        ASSERT_GT(im.right - im.left, 600) << "no frame found";
        int minY, maxY, minX, maxX;
        traceExtent(im, minY, maxY, minX, maxX);
        ASSERT_GE(maxY, 0) << v << ": no trace";
        int code = board::adcCode(std::stod(v));
        double expect = yOf(im, code * 3.0 / 1024);
        EXPECT_LE(maxY - minY, 5) << v << ": the trace is not one row";
        EXPECT_NEAR((minY + maxY) / 2.0, expect, 1.5) << v;
        EXPECT_LE(minX - im.left, 4) << v << ": starts at the left edge";
        EXPECT_LE(im.right - maxX, 4) << v << ": runs to the right edge";
    }
}

TEST(Png, ASineSpansItsBand)
{
    std::string png = temp("scope_sine.png");
    auto r = scope({"--board", firmware("veltrane.elf"), "--adc1", "sine:440,1.0,1.5", "--png", png});
    ASSERT_EQ(r.status, 0) << r.err;
    Image im = load(png);
    int minY, maxY, minX, maxX;
    traceExtent(im, minY, maxY, minX, maxX);
    ASSERT_GE(maxY, 0) << "no trace";
    // 64 samples of 440 Hz at 8 kHz cover 3.5 periods, so both peaks are sampled
    // to within the step of the phase between samples (about 20 degrees).
    double high = yOf(im, 2.5), low = yOf(im, 0.5), slack = 0.06 * 1.0 / 3.0 * (im.bottom - im.top) + 3;
    EXPECT_NEAR(minY, high, slack);
    EXPECT_NEAR(maxY, low, slack);
    EXPECT_GE(minY, high - 4) << "above the sine's top";
    EXPECT_LE(maxY, low + 4) << "below the sine's bottom";
}

TEST(Png, RunsReadBackFromCsvAreOverlaidWithALegendEach)
{
    std::string a = temp("scope_a.csv"), b = temp("scope_b.csv"), png = temp("scope_both.png"), svg = temp("scope_both.svg");
    ASSERT_EQ(scope({"--board", firmware("veltrane.elf"), "--adc1", "const:0.75", "--csv", a}).status, 0);
    ASSERT_EQ(scope({"--board", firmware("veltrane.elf"), "--adc1", "const:2.25", "--csv", b}).status, 0);
    auto r = scope({"--from-csv", a, b, "--png", png, "--svg", svg});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(a + ": capture 1: min 256"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(b + ": capture 1: min 768"), std::string::npos) << r.out;
    Image im = load(png);
    int minY, maxY, minX, maxX;
    traceExtent(im, minY, maxY, minX, maxX);
    EXPECT_NEAR((minY + maxY) / 2.0, yOf(im, 0.75), 1.5) << "the first file in the first colour";
    // The second file in the second colour (red), at its own height.
    int redMin = 1 << 30, redMax = -1;
    for (int y = im.top + 1; y < im.bottom; ++y)
        for (int x = im.left + 1; x < im.right; ++x) {
            if (red(im.at(x, y))) {
                redMin = std::min(redMin, y);
                redMax = std::max(redMax, y);
            }
        }
    EXPECT_NEAR((redMin + redMax) / 2.0, yOf(im, 2.25), 1.5);
    std::string s = readFile(svg);
    EXPECT_NE(s.find("<svg"), std::string::npos);
    EXPECT_NE(s.find("</svg>"), std::string::npos);
}

TEST(Png, RateTimesTheFilesOverlaidAsItTimesTheRun)
{
    // The file's times are at the announced 8000 Hz; --rate 4000 makes both
    // traces twice as long, so the file's still runs to the right edge.
    std::string a = temp("scope_8k.csv"), png = temp("scope_rate.png");
    ASSERT_EQ(scope({"--board", firmware("veltrane.elf"), "--adc1", "const:2.25", "--csv", a}).status, 0);
    auto r = scope({"--board", firmware("veltrane.elf"), "--adc1", "const:0.75", "--rate", "4000", "--from-csv", a,
                    "--png", png});
    ASSERT_EQ(r.status, 0) << r.err;
    Image im = load(png);
    int minY, maxY, minX, maxX, redMinY, redMaxY, redMinX, redMaxX;
    traceExtent(im, minY, maxY, minX, maxX);
    traceExtent(im, redMinY, redMaxY, redMinX, redMaxX, red);
    ASSERT_GE(maxX, 0) << "no trace of the run";
    ASSERT_GE(redMaxX, 0) << "no trace of the file";
    EXPECT_NEAR((redMinY + redMaxY) / 2.0, yOf(im, 2.25), 1.5) << "the file's trace";
    EXPECT_LE(redMinX - im.left, 4) << "the file's trace starts at the left edge";
    EXPECT_LE(im.right - redMaxX, 4) << "the file's trace runs to the right edge, as the run's does";
    EXPECT_LE(im.right - maxX, 4) << "the run's trace runs to the right edge";
}

} // namespace
