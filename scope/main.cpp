// veltrane-scope: captures the sample lines of the test program from a
// board on a serial port, the board emulator's TCP console, or a board
// emulated in-process; saves them as CSV or JSON and plots them on the
// terminal and as PNG or SVG.
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <climits>
#include <ctime>
#include <fstream>
#include <iostream>
#include <optional>
#include <type_traits>

#include "board.h"
#include "cairo_plot.h"
#include "capture_session.h"
#include "chip_options.h"
#include "end_signals.h"
#include "live.h"
#include "measure.h"
#include "outputs.h"
#include "plot.h"
#include "progress.h"
#include "sources.h"
#include "terminal_plot.h"

namespace {

enum Exit : int { kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitOpen = 3, kExitBoard = 4 };

const char *const kFooter = R"(The samples come from one of --port, --tcp or --board; --from-csv alone plots files
written before, and beside a source overlays them on the new capture.

Examples:
  veltrane-scope --board build/firmware/veltrane.elf --adc1 sine:440 --captures 5 --png run.png
      five captures from the emulated board, a plot on this terminal and in run.png
  veltrane-board build/firmware/veltrane.elf --uart0 tcp:5555 &
  veltrane-scope --tcp 127.0.0.1:5555 --live
      the emulator's console as a scope; q or Ctrl-C ends
  veltrane-scope --port /dev/ttyUSB0 --captures 100 --csv runs.csv
      a real board at 115200 8N1
  veltrane-scope --from-csv a.csv b.csv --png both.png
      two earlier runs overlaid

A line that is not exactly the announced number of TAB-separated decimals 0..1023 is
reported with its capture number and the field at fault; the tool then waits for the
next prompt (--strict ends the run instead). Captures that passed are kept and written.

Exit status:
  0  the captures were taken (bad lines are reported, but end the run only with --strict);
     with --live, the user quit
  1  a bad line with --strict; no prompt or line within --timeout; the device closed the
     line; or Ctrl-C before all captures were taken
  2  bad command line, or an output or --from-csv file that cannot be written or read
  3  the device cannot be opened: missing, busy (held exclusively), no permission,
     connection refused, or an image that cannot be loaded
  4  the in-process board stopped by itself (a fault, an unmodelled access, a halt))";

constexpr size_t kColoursByCapture = 6;  // more captures of one run share one colour

volatile std::sig_atomic_t g_quit = 0;
void onSignal(int) { g_quit = 1; }

struct Options
{
    std::string port, tcp, boardImage;
    int baud = 115200;
    bool listPorts = false;
    int captures = 1;
    bool live = false, strict = false, noPlot = false;
    double timeout = 10;
    double enterJitter = 0;
    uint64_t seed = 1;
    std::optional<double> rate;
    std::string csv, json, png, svg;
    std::vector<std::string> fromCsv;
    std::string measure, window, expect, plots;
    bool plotsSvg = false;
    double freq = 0, confidence = 0.95, resolution = 0.1;
    board::ChipOptions chip;
    CLI::App *chipGroup = nullptr;
};

// CLI11's own range checks print their bounds as 300-digit numbers, and
// let NaN through since no comparison with it fails; these read the text
// themselves and say what is wanted.
CLI::Validator realCheck(std::function<bool(double)> ok, const std::string &want, const std::string &shown = "POSITIVE")
{
    return CLI::Validator(
        [ok, want](std::string &text) -> std::string {
            const char *b = text.data() + (text.size() > 1 && text[0] == '+'), *e = text.data() + text.size();
            double v = 0;
            auto r = std::from_chars(b, e, v);
            if (r.ec == std::errc() && r.ptr == e && std::isfinite(v) && ok(v))
                return "";
            return "must be " + want + ", not '" + text + "'";
        },
        shown, "");
}

template <typename Whole>
std::optional<Whole> wholeNumber(const std::string &text)
{
    const char *b = text.data() + (text.size() > 1 && text[0] == '+'), *e = text.data() + text.size();
    Whole v = 0;
    auto r = std::from_chars(b, e, v);
    if (r.ec != std::errc() || r.ptr != e)
        return std::nullopt;
    return v;
}

template <typename Whole = long long>
CLI::Validator wholeCheck(std::type_identity_t<std::function<bool(Whole)>> ok, const std::string &want,
                          const std::string &shown = "")
{
    return CLI::Validator(
        [ok, want](std::string &text) -> std::string {
            auto v = wholeNumber<Whole>(text);
            return v && ok(*v) ? "" : "must be " + want + ", not '" + text + "'";
        },
        shown, "");
}

void addOptions(CLI::App &app, Options &o)
{
    app.add_option("--port", o.port, "serial device of a real board, e.g. /dev/ttyUSB0");
    app.add_option("--baud", o.baud, "serial line rate (8N1, no flow control): " + scope::standardBauds())
        ->capture_default_str()
        ->check(wholeCheck([](long long v) { return scope::standardBaud(v); }, "one of " + scope::standardBauds()));
    app.add_flag("--list-ports", o.listPorts, "list the serial ports found, and exit");
    app.add_option("--tcp", o.tcp, "HOST:PORT of veltrane-board --uart0 tcp:PORT");
    app.add_option("--board", o.boardImage, "firmware image to run on a board emulated in-process, as fast as it goes");
    app.add_option("--captures", o.captures, "lines to take (a bad line counts as taken)")->capture_default_str()
        ->check(wholeCheck([](long long v) { return v >= 1 && v <= INT_MAX; }, "a whole number of at least 1",
                                    "POSITIVE"));
    app.add_flag("--live", o.live, "redraw the plot per capture until q or Ctrl-C");
    app.add_flag("--strict", o.strict, "end the run at the first bad line (exit 1)");
    app.add_option("--timeout", o.timeout,
                   "seconds without a prompt or a line before giving up (host time; simulated time with --board)")
        ->capture_default_str()
        // The in-process board counts its deadlines in uint64 picoseconds: 213 days at most.
        ->check(realCheck([](double v) { return v > 0 && v <= 1e6; }, "a positive number of seconds, at most 1000000"));
    app.add_option("--enter-jitter", o.enterJitter,
                   "wait a random time up to this many seconds before each Enter, so that captures of a periodic "
                   "input start at spread phases (the code-density test needs that); below 0.3")
        ->check(realCheck([](double v) { return v >= 0 && v < 0.3; }, "a number of seconds from 0 to below 0.3",
                          "in [0, 0.3)"));
    app.add_option("--seed", o.seed, "seed of --enter-jitter's waits")->capture_default_str()
        ->check(wholeCheck<uint64_t>([](uint64_t) { return true; }, "a whole number from 0 to 18446744073709551615"));
    app.add_option("--rate", o.rate,
                   "sample rate for the times, also of --from-csv files, instead of the one the device announces "
                   "or a file's times give")
        ->check(realCheck([](double v) { return v > 0; }, "a positive number of Hz"));
    app.add_option("--csv", o.csv, "write one row per sample: capture,index,time_s,code,volts");
    app.add_option("--json", o.json, "write the samples with the source, the settings and each capture's time");
    app.add_option("--png", o.png, "draw the captures into a PNG file");
    app.add_option("--svg", o.svg, "draw the captures into an SVG file");
    app.add_option("--from-csv", o.fromCsv, "plot CSV files written before, overlaid, one legend entry each");
    app.add_flag("--no-plot", o.noPlot, "no plot on the terminal, only the summary lines");
    app.add_option("--measure", o.measure, "measure the captures (or the one --from-csv file): dc, sine, spectrum or histogram");
    app.add_option("--freq", o.freq, "the input's frequency: three-parameter sine fits and the spectrum's fundamental "
                   "(default: four-parameter fits, which also give the spectrum's)")
        ->check(realCheck([](double v) { return v > 0; }, "a positive number of Hz"));
    app.add_option("--window", o.window, "spectrum window: rect or blackman-harris (default: rect for a coherent input)");
    app.add_option("--expect", o.expect, "the input's AMPLITUDE,OFFSET in volts, for the sine's gain and offset errors "
                   "(default with --board: --adc1 when it is a sine)");
    app.add_option("--confidence", o.confidence, "confidence of the histogram's DNL bound")->capture_default_str()
        ->check(realCheck([](double v) { return v >= 0.5 && v <= 0.999999; }, "a number from 0.5 to 0.999999",
                          "in [0.5, 0.999999]"));
    app.add_option("--resolution", o.resolution, "DNL resolution (LSB) whose sample count the histogram states")
        ->capture_default_str()->check(realCheck([](double v) { return v > 0; }, "a positive number of LSB"));
    app.add_option("--plots", o.plots, "write the measurement's pictures into this folder as PNG");
    app.add_flag("--plots-svg", o.plotsSvg, "with --plots, SVG files beside the PNG files");
    o.chipGroup = app.add_option_group("Chip inputs", "for --board, as veltrane-board takes them");
    o.chip.add(*o.chipGroup);
}

std::string isoNow()
{
    std::time_t t = std::time(nullptr);
    char b[32];
    std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%S%z", std::localtime(&t));
    return b;
}

std::string captureCount(size_t n) { return std::to_string(n) + (n == 1 ? " capture" : " captures"); }

// Fails early, before a long run, on an output that cannot be written
// (without creating it, so a run that cannot start leaves nothing behind).
void checkWritable(const std::string &path)
{
    if (path.empty())
        return;
    std::string dir = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/') + 1);
    bool ok = access(path.c_str(), F_OK) == 0 ? access(path.c_str(), W_OK) == 0 : access(dir.c_str(), W_OK | X_OK) == 0;
    if (!ok)
        throw std::invalid_argument("cannot write " + path + ": " + std::strerror(errno));
}

scope::Measurement measureRun(const Options &o, const scope::Recording &r)
{
    scope::MeasureOptions mo;
    mo.what = scope::parseMeasure(o.measure);
    mo.rateHz = o.rate ? *o.rate : r.rateHz;
    mo.freqHz = o.freq;
    if (!o.window.empty())
        mo.window = scope::parseWindow(o.window);
    if (!o.expect.empty()) {
        mo.reference = scope::parseReference(o.expect);
    } else if (!o.boardImage.empty()) {
        board::BoardOptions bo;
        o.chip.apply(bo);
        if (bo.analog[1])
            mo.reference = scope::referenceOf(bo.analog[1]->describe());
    }
    mo.confidence = o.confidence;
    mo.resolutionLsb = o.resolution;
    return scope::measure(r, mo);
}

std::unique_ptr<scope::Source> makeSource(const Options &o)
{
    if (!o.port.empty())
        return scope::serialSource(o.port, o.baud);
    if (!o.tcp.empty())
        return scope::tcpSource(o.tcp, o.timeout);
    board::BoardOptions bo;
    o.chip.apply(bo);
    return scope::boardSource(o.boardImage, bo);
}

void say(const std::string &s) { std::cerr << "veltrane-scope: " << s << "\n"; }

// The run's series for a plot, then the files read back.
std::vector<scope::Series> plotSeries(const scope::Recording *run, const std::vector<scope::Recording> &files,
                                      bool lastOnly)
{
    std::vector<scope::Series> s;
    auto label = [&](const scope::Recording &r) {
        if (lastOnly && !r.captures.empty() && r.captures.size() > 1)
            return r.source + " (capture " + std::to_string(r.captures.back().number) + ")";
        return r.source + (r.captures.size() > 1 ? " (" + captureCount(r.captures.size()) + ")" : "");
    };
    if (run)
        s.push_back(scope::seriesOf(*run, label(*run), lastOnly));
    for (const scope::Recording &f : files)
        s.push_back(scope::seriesOf(f, label(f), lastOnly));
    return s;
}

int statusOf(scope::RunStatus s)
{
    switch (s) {
    case scope::RunStatus::Done: return kExitOk;
    case scope::RunStatus::Failed: return kExitBoard;
    default: return kExitFailed;
    }
}

} // namespace

int main(int argc, char **argv)
{
    CLI::App app{"veltrane-scope: capture the sample lines of the veltrane test program, save them and plot them."};
    app.footer(std::string(board::ChipOptions::help()) + "\n\n" + kFooter);
    Options o;
    addOptions(app, o);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        if (e.get_exit_code() == 0)
            return app.exit(e);  // --help
        say(e.what());
        return kExitUsage;
    }

    std::vector<scope::Recording> files;
    std::optional<scope::Recording> rec;
    int status = kExitOk;
    try {
        if (o.listPorts) {
            for (const std::string &p : scope::listSerialPorts())
                std::cout << p << "\n";
            return kExitOk;
        }
        int sources = !o.port.empty() + !o.tcp.empty() + !o.boardImage.empty();
        if (sources > 1)
            throw std::invalid_argument("give one of --port, --tcp and --board");
        if (sources == 0 && o.fromCsv.empty())
            throw std::invalid_argument("no source: give --port, --tcp, --board or --from-csv (--help shows how)");
        if (o.boardImage.empty() && o.chipGroup->count_all() > 0)
            throw std::invalid_argument("the chip input options apply to --board only");
        if (sources == 0 && (!o.csv.empty() || o.live))
            throw std::invalid_argument("--csv and --live need a source to capture from");
        if (sources == 0 && !o.json.empty() && o.fromCsv.size() != 1)
            throw std::invalid_argument("--json holds one recording: give a source or one --from-csv file");
        if (o.measure.empty())
            for (const char *opt : {"--freq", "--window", "--expect", "--confidence", "--resolution", "--plots",
                                    "--plots-svg"})
                if (app.count(opt))
                    throw std::invalid_argument(std::string(opt) + " applies to --measure, which is not given");
        if (app.count("--plots-svg") && o.plots.empty())
            throw std::invalid_argument("--plots-svg writes beside --plots, which is not given");
        if (app.count("--baud") && o.port.empty())
            throw std::invalid_argument("--baud applies to --port, which is not given");
        if (app.count("--seed") && !app.count("--enter-jitter"))
            throw std::invalid_argument("--seed applies to --enter-jitter, which is not given");
        if (o.live && !isatty(STDOUT_FILENO))
            throw std::invalid_argument("--live redraws a terminal, and standard output is not one "
                                        "(--captures N takes N captures)");
        if (!o.tcp.empty())
            scope::parseHostPort(o.tcp);
        for (const std::string &f : o.fromCsv) {
            files.push_back(scope::readCsv(f));
            // The file's times give its rate unless --rate says otherwise, as for a device.
            if (o.rate) {
                files.back().rateHz = *o.rate;
                files.back().rateGiven = true;
            }
            files.back().started = isoNow();
            files.back().commandLine.assign(argv, argv + argc);
        }
        if (!o.measure.empty()) {
            scope::parseMeasure(o.measure);
            if (!o.window.empty())
                scope::parseWindow(o.window);
            if (!o.expect.empty())
                scope::parseReference(o.expect);
            if (sources == 0 && files.size() != 1)
                throw std::invalid_argument("--measure takes a source or one --from-csv file");
        }
        for (const std::string *p : {&o.csv, &o.json, &o.png, &o.svg})
            checkWritable(*p);
        if (sources)
            rec.emplace();
    } catch (const std::exception &e) {
        say(e.what());
        return kExitUsage;
    }

    bool terminal = isatty(STDOUT_FILENO);
    if (rec) {
        std::unique_ptr<scope::Source> source;
        try {
            source = makeSource(o);
            source->open();
        } catch (const scope::OpenError &e) {
            say(e.what());
            return kExitOpen;
        } catch (const std::exception &e) {
            say(e.what());
            return kExitUsage;
        }
        rec->source = source->describe();
        rec->clock = source->clock();
        rec->started = isoNow();
        rec->commandLine.assign(argv, argv + argc);
        if (o.rate) {
            rec->rateHz = *o.rate;
            rec->rateGiven = true;
        }

        board::catchEndSignals(onSignal);

        scope::SessionOptions so;
        so.captures = o.captures;
        so.live = o.live;
        so.strict = o.strict;
        so.timeout = o.timeout;
        so.enterJitter = o.enterJitter;
        so.seed = o.seed;
        so.keepAll = !o.live || !o.csv.empty() || !o.json.empty() || !o.png.empty() || !o.svg.empty();
        scope::CaptureSession session(*rec, so);
        scope::Progress progress(o.captures, !o.live && o.captures > 1);
        std::optional<scope::LiveScreen> screen;
        std::string lastProblem;
        const auto liveStart = std::chrono::steady_clock::now();
        auto lastDraw = liveStart - std::chrono::seconds(1);
        session.onBadLine = [&](const scope::BadLine &b) {
            lastProblem = b.problem;
            if (!screen) {
                progress.finish();
                say(b.problem);
            }
        };
        session.onNote = [&](const std::string &n) {
            if (!screen) {
                progress.finish();
                say(n);
            }
        };
        session.onCapture = [&](const scope::Capture &c) {
            progress.update(session.dialogue().captures());
            auto now = std::chrono::steady_clock::now();
            if (!screen || now - lastDraw < std::chrono::milliseconds(40))
                return;
            lastDraw = now;
            int cols, rows;
            scope::terminalSize(STDOUT_FILENO, cols, rows);
            std::vector<std::string> lines;
            if (!o.noPlot)
                lines = scope::braillePlot(plotSeries(&*rec, files, true), cols, rows - 2, terminal);
            lines.push_back(scope::summaryLine(c));
            double secs = std::chrono::duration<double>(now - liveStart).count();
            char rate[64];
            std::snprintf(rate, sizeof rate, "   %d lines, %.1f/s", session.dialogue().captures(),
                          secs > 0 ? session.dialogue().captures() / secs : 0.0);
            lines.push_back("q quits" + std::string(rate) +
                            (lastProblem.empty() ? "" : "   last bad line: " + lastProblem));
            screen->draw(lines);
        };
        scope::Control control;
        control.quit = [&] { return g_quit || (screen && screen->quitTyped()); };
        if (o.live)
            screen.emplace();
        source->run(session, control);
        screen.reset();
        progress.finish();

        if (o.live)
            for (const scope::BadLine &b : rec->badLines)
                say(b.problem);
        status = statusOf(session.status());
        // A bad line that ended the run has been reported with the others.
        if (session.status() != scope::RunStatus::BadLine && !session.message().empty())
            say(session.message());
        else if (session.message().empty() && !rec->badLines.empty())
            say(std::to_string(rec->badLines.size()) + " of " + std::to_string(session.dialogue().captures()) +
                " lines were bad");
        if (rec->captures.empty() && status == kExitOk)
            status = kExitFailed;
    }

    try {
        if (rec && !o.csv.empty())
            scope::writeFile(o.csv, scope::csvText(*rec));
        std::optional<scope::Measurement> measured;
        if (!o.measure.empty())
            measured = measureRun(o, rec ? *rec : files.front());
        if (!o.json.empty()) {
            nlohmann::ordered_json j = scope::recordingJson(rec ? *rec : files.front());
            if (measured)
                j["measurements"] = scope::measurementJson(*measured);
            scope::writeFile(o.json, scope::jsonText(j));
        }
        if (measured && !o.plots.empty())
            for (const std::string &path : scope::writeMeasurePlots(*measured, o.plots, o.plotsSvg))
                say("wrote " + path);
        const scope::Recording *run = rec ? &*rec : nullptr;
        std::string title;
        std::vector<scope::Series> drawn = plotSeries(run, files, false);
        if (run && files.empty() && run->captures.size() > 1 && run->captures.size() <= kColoursByCapture) {
            // A few captures of one run: a colour and a legend entry each.
            title = run->source;
            drawn.clear();
            for (const scope::Capture &c : run->captures) {
                scope::Recording one = *run;
                one.captures = {c};
                drawn.push_back(scope::seriesOf(one, "capture " + std::to_string(c.number), false));
            }
        }
        if (!o.png.empty())
            scope::writePlot(drawn, o.png, scope::ImageFormat::Png, title);
        if (!o.svg.empty())
            scope::writePlot(drawn, o.svg, scope::ImageFormat::Svg, title);

        // The terminal: a summary line per capture, then the plot of the last capture (of each file).
        std::vector<std::string> summaries;
        if (rec) {
            size_t from = o.live && !rec->captures.empty() ? rec->captures.size() - 1 : 0;
            for (size_t i = from; i < rec->captures.size(); ++i)
                summaries.push_back(scope::summaryLine(rec->captures[i]));
        }
        for (const scope::Recording &f : files)
            for (const scope::Capture &c : f.captures)
                summaries.push_back(scope::summaryLine(c, f.source + ": "));
        // The summaries first, so that the plot stays in sight however many there are.
        for (const std::string &s : summaries)
            if (o.measure.empty())
                std::cout << s << "\n";
        bool anything = (rec && !rec->captures.empty()) || !files.empty();
        if (terminal && !o.noPlot && anything) {
            int cols, rows;
            scope::terminalSize(STDOUT_FILENO, cols, rows);
            // Room above for the last few summaries as the terminal wraps them.
            int above = 0;
            if (o.measure.empty())
                for (size_t i = summaries.size() > 6 ? summaries.size() - 6 : 0; i < summaries.size(); ++i)
                    above += std::max<int>(1, (int(summaries[i].size()) + cols - 1) / cols);
            int plotRows = std::max(10, rows - 1 - above);
            for (const std::string &l : scope::braillePlot(plotSeries(run, files, true), cols, plotRows, true))
                std::cout << l << "\n";
        }
        if (measured)
            std::cout << scope::reportText(*measured);
    } catch (const std::exception &e) {
        say(e.what());
        return kExitUsage;
    }
    return status;
}
