/*
 * Draws a one-line progress bar on standard error, rewriting it in place. update() redraws at most
 * every 100 ms, apart from the first call and the last, and finish() clears the line.
 */
#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "terminal_plot.h"

namespace scope {

std::string progressText(int done, int total, double seconds, int width)
{
    char tail[96];
    double rate = seconds > 0 ? done / seconds : 0;
    if (rate > 0) {
        int left = int(std::lround((total - done) / rate));
        std::snprintf(tail, sizeof tail, "  %d/%d  %.1f/s  %d:%02d left", done, total, rate, left / 60, left % 60);
    } else {
        std::snprintf(tail, sizeof tail, "  %d/%d", done, total);
    }
    // The bar takes the room the tail leaves, 40 at most. At 37 of 100 a bar of 40 has 40 * 37 /
    // 100 = 14 marks.
    int bar = std::clamp(width - int(std::string(tail).size()) - 2, 0, 40);
    int full = total > 0 ? int(int64_t(bar) * done / total) : 0;
    return "[" + std::string(size_t(full), '#') + std::string(size_t(bar - full), '-') + "]" + tail;
}

Progress::Progress(int total, bool enabled)
    : total_(total), enabled_(enabled && isatty(STDERR_FILENO)), start_(std::chrono::steady_clock::now()), last_(start_)
{
}

void Progress::update(int done)
{
    if (!enabled_)
        return;
    auto now = std::chrono::steady_clock::now();
    if (shown_ && now - last_ < std::chrono::milliseconds(100) && done < total_)
        return;
    last_ = now;
    int cols, rows;
    terminalSize(STDERR_FILENO, cols, rows);
    // One column stays free so the line does not wrap, which would leave the carriage return on
    // the wrong row.
    std::string s = "\r" + progressText(done, total_, std::chrono::duration<double>(now - start_).count(), cols - 1) +
                    "\033[K";
    fputs(s.c_str(), stderr);
    fflush(stderr);
    shown_ = true;
}

void Progress::finish()
{
    if (shown_) {
        fputs("\r\033[K", stderr);
        fflush(stderr);
        shown_ = false;
    }
}

} // namespace scope
