// The tool against boards: in-process (codes, volts, times on a sine,
// blocks, settings), veltrane-board over TCP and over a pseudo-terminal
// opened as a serial port (the same CSV as in-process), and the exit
// status and message of each way a run cannot start or go on.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>

#include "analog.h"
#include "scope_run.h"

namespace {

using namespace scopetest;

constexpr double kTimerHz = 6e6 / 751;  // the firmware loads 750; the timer counts load + 1

// Holds the input still, so a single expected code covers both captures whatever moment they were
// taken. The voltages include both ends of the 0 to 3 V scale.
TEST(InProcess, AConstantGivesItsCodeAndVoltsInEveryRow)
{
    for (double v : {0.0, 0.7, 1.5, 2.2, 3.0}) {
        std::string csv = temp("scope_const.csv");
        auto r = scope({"--board", firmware("veltrane.elf"), "--adc1", "const:" + std::to_string(v), "--captures", "2",
                        "--csv", csv});
        ASSERT_EQ(r.status, 0) << r.err;
        auto rows = csvRows(csv);
        // Two captures of 64 samples. This has to stop the test, since the loop below would pass
        // on an empty file without checking anything.
        ASSERT_EQ(rows.size(), 128u) << v;
        int code = board::adcCode(v);
        for (const Row &row : rows) {
            EXPECT_EQ(row.code, code) << v << " V, capture " << row.capture << " index " << row.index;
            // Exact equality works because code * 3 / 1024 has at most ten binary places, so a
            // double holds it without rounding. It also requires the CSV to carry enough digits:
            // code 1 is 0.0029296875 V.
            EXPECT_EQ(row.volts, code * 3.0 / 1024) << v << " V";
        }
    }
}

// Checks the time step between neighbouring samples first, then the volts against a sine fitted to
// each capture on its own. A wrong rate, gain or offset shows up as a misfit or as a wrong fitted
// constant.
TEST(InProcess, ASineIsSampledOnePeriodApartAndLiesOnItsCurve)
{
    const double hz = 440, ampl = 1.2, offset = 1.5;
    std::string csv = temp("scope_sine.csv");
    auto r = scope({"--board", firmware("veltrane.elf"), "--adc1", "sine:440,1.2,1.5", "--captures", "3", "--rate",
                    std::to_string(kTimerHz), "--csv", csv});
    ASSERT_EQ(r.status, 0) << r.err;
    auto rows = csvRows(csv);
    ASSERT_EQ(rows.size(), 192u);
    // Goes through the same six-decimal text that was passed to --rate, so the test and the tool
    // start from one and the same number.
    const double period = 1 / std::stod(std::to_string(kTimerHz));
    for (int cap = 0; cap < 3; ++cap) {
        // Captures lie one after another in the file, so capture 2 (cap = 1) starts at row 64. The
        // row count asserted above keeps this pointer inside the vector.
        const Row *c = &rows[size_t(cap) * 64];
        for (int i = 1; i < 64; ++i)
            EXPECT_NEAR(c[i].time - c[i - 1].time, period, 1e-12);
        // The capture's start is unknown: fit a*sin + b*cos + k at the known
        // frequency by least squares, then hold every sample against the fit.
        double m[3][4] = {};
        // Builds the normal equations of the fit: the left three columns sum the products of the
        // basis functions, and the fourth sums each basis function times the measured volts.
        for (int i = 0; i < 64; ++i) {
            double w = 2 * M_PI * hz * c[i].time, f[3] = {std::sin(w), std::cos(w), 1};
            for (int p = 0; p < 3; ++p) {
                for (int q = 0; q < 3; ++q)
                    m[p][q] += f[p] * f[q];
                m[p][3] += f[p] * c[i].volts;
            }
        }
        // Gauss-Jordan elimination: for each pivot p, column p is cleared from the other two rows,
        // which leaves a diagonal matrix. No row swaps are needed, as 64 samples over about 3.5
        // periods keep the three basis functions independent and the pivots above zero.
        for (int p = 0; p < 3; ++p)
            for (int q = 0; q < 3; ++q)
                if (q != p) {
                    // Taken before the inner loop, which overwrites m[q][p] at z = p.
                    double k = m[q][p] / m[p][p];
                    for (int z = 0; z < 4; ++z)
                        m[q][z] -= k * m[p][z];
                }
        double a = m[0][3] / m[0][0], b = m[1][3] / m[1][1], k = m[2][3] / m[2][2];
        // a*sin + b*cos is one sine of amplitude hypot(a, b), whatever its phase, so the unknown
        // start of the capture drops out. The 0.01 V allowed is about 3.4 code steps.
        EXPECT_NEAR(std::hypot(a, b), ampl, 0.01) << "capture " << cap + 1;
        EXPECT_NEAR(k, offset, 0.01) << "capture " << cap + 1;
        for (int i = 0; i < 64; ++i) {
            double w = 2 * M_PI * hz * c[i].time;
            double fit = a * std::sin(w) + b * std::cos(w) + k;
            // One and a half code steps, about 4.4 mV, leaves room for quantisation and for the
            // small error of the fit itself.
            EXPECT_NEAR(c[i].volts, fit, 1.5 * 3.0 / 1024) << "capture " << cap + 1 << " sample " << i;
        }
    }
}

// Looks at the block structure alone, so no input is given and the codes are not compared.
TEST(InProcess, NCapturesGiveNBlocks)
{
    std::string csv = temp("scope_blocks.csv");
    auto r = scope({"--board", firmware("veltrane-b.elf"), "--captures", "7", "--csv", csv});
    ASSERT_EQ(r.status, 0) << r.err;
    auto rows = csvRows(csv);
    ASSERT_EQ(rows.size(), 7u * 64);
    // Row 70, for example, must be capture 2, index 6, at 6 / 8000 = 0.00075 s: both the index and
    // the time start again from zero in each capture.
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].capture, int(i / 64) + 1);
        EXPECT_EQ(rows[i].index, int(i % 64));
        EXPECT_EQ(rows[i].time, rows[i].index / 8000.0) << "the announced rate without --rate";
    }
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 7) << "a summary line per capture:\n" << r.out;
}

// The expected settings are read from the image's own UART output rather than written down here,
// so the test holds for both images even if their settings differ.
TEST(InProcess, TheSettingsAreTheOnesTheImagePrinted)
{
    for (const char *img : {"veltrane.elf", "veltrane-b.elf"}) {
        testsupport::RunOptions o;
        // Runs the board directly, without the scope, to collect the text the image prints up to
        // its prompt.
        o.argv = {kBoard, firmware(img), "--fast", "--uart0", "stdio", "--until-output", "sampling."};
        auto printed = testsupport::run(o);
        std::smatch rate, samples;
        ASSERT_TRUE(std::regex_search(printed.out, rate, std::regex("Sample frequency \\(Hz\\): ([0-9]+)")));
        ASSERT_TRUE(std::regex_search(printed.out, samples, std::regex("Number of samples: ([0-9]+)")));

        std::string json = temp("scope_settings.json");
        auto r = scope({"--board", firmware(img), "--json", json});
        ASSERT_EQ(r.status, 0) << r.err;
        auto j = nlohmann::json::parse(readFile(json));
        EXPECT_EQ(j["settings"]["sample_frequency_hz"], std::stoi(rate[1])) << img;
        EXPECT_EQ(j["settings"]["samples"], std::stoi(samples[1])) << img;
        EXPECT_EQ(j["source"], "board " + firmware(img));
        EXPECT_EQ(j["clock"], "simulated");
        // With no --captures given, one capture is expected. The assertion guards the [0] lookups
        // that follow.
        ASSERT_EQ(j["captures"].size(), 1u);
        EXPECT_EQ(j["captures"][0]["codes"].size(), size_t(std::stoi(samples[1])));
        EXPECT_GT(j["captures"][0]["time_s"].get<double>(), 0) << "asked after the boot and the prompt";
    }
}

// The same constant, three captures, from each kind of source.
std::string inProcessCsv()
{
    std::string csv = temp("scope_ref.csv");
    auto r = scope({"--board", firmware("veltrane.elf"), "--adc1", "const:0.9", "--captures", "3", "--csv", csv});
    // A gtest ASSERT needs a void function, so a failed run is recorded here and the caller goes
    // on to compare with whatever was written.
    EXPECT_EQ(r.status, 0) << r.err;
    return readFile(csv);
}

TEST(OtherProcess, OverTcpTheCsvIsTheInProcessOne)
{
    // The whole file is compared as text, so times, codes, volts and number formatting must all
    // agree between the two routes.
    std::string ref = inProcessCsv();
    // Connected while the board boots, and once it sits at its prompt with
    // everything it printed dropped, since nobody was connected.
    for (int wait : {0, 500}) {
        // A new board for each wait, so the second pass meets one that has booted but has not yet
        // been asked for a capture.
        BoardProcess b({firmware("veltrane.elf"), "--adc1", "const:0.9"}, true);
        ASSERT_FALSE(b.where.empty());
        usleep(useconds_t(wait) * 1000);
        std::string csv = temp("scope_tcp.csv");
        // The scope's own 20 s limit lies well within the 60 s that the scope helper allows by
        // default, so a stalled link ends with the tool's own message.
        auto r = scope({"--tcp", b.where, "--captures", "3", "--csv", csv, "--timeout", "20"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readFile(csv), ref) << "connected after " << wait << " ms";
    }
}

TEST(OtherProcess, OnAPseudoTerminalOpenedAsASerialPortTheCsvIsTheInProcessOne)
{
    std::string ref = inProcessCsv();
    // Declared outside the loop on purpose: the second run reopens the same device on a board that
    // has already delivered three captures, and must still write an identical file.
    BoardProcess b({firmware("veltrane.elf"), "--adc1", "const:0.9"}, false);
    ASSERT_FALSE(b.where.empty());
    for (int run = 0; run < 2; ++run) {
        std::string csv = temp("scope_pty.csv");
        auto r = scope({"--port", b.where, "--captures", "3", "--csv", csv, "--timeout", "20"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readFile(csv), ref) << "run " << run;
    }
}

// A CSV read back is timed by --rate as a live source is, and its JSON is
// written with or without --measure, saying how the tool was run.
TEST(FromCsv, ItsJsonHasTheRateTimesAndCommandLineAsALiveSourceWould)
{
    std::string csv = temp("scope_back.csv"), json = temp("scope_back.json");
    // At the timer's true rate, 64 samples of this frequency span seven whole periods: 873.8349 *
    // 64 / 7989.3475 = 7. The swing of 0.1 to 2.9 V stays inside the converter's range.
    ASSERT_EQ(scope({"--board", firmware("veltrane.elf"), "--adc1", "sine:873.8348868175,1.4,1.5", "--captures", "3",
                     "--csv", csv}).status, 0);
    auto rows = csvRows(csv);
    ASSERT_EQ(rows.size(), 3u * 64);
    struct Case
    {
        std::vector<std::string> more;
        double rate;  // in the JSON and its times
        bool given;   // --rate, rather than the file's times
    };
    // In turn: the file's own times, a plain override, and the timer's true rate together with a
    // measurement.
    const std::vector<Case> cases = {
        {{}, 8000, false},
        {{"--rate", "4000"}, 4000, true},
        {{"--rate", "7989.3475366178", "--measure", "sine"}, 7989.3475366178, true},
    };
    for (const Case &c : cases) {
        // Removes the previous case's output, so a run that writes nothing cannot pass on an old
        // file.
        std::remove(json.c_str());
        std::vector<std::string> args = {"--from-csv", csv, "--json", json, "--no-plot"};
        args.insert(args.end(), c.more.begin(), c.more.end());
        auto r = scope(args);
        ASSERT_EQ(r.status, 0) << c.rate << ": " << r.err;
        auto j = nlohmann::json::parse(readFile(json));
        EXPECT_EQ(j["rate_hz"], c.rate);
        if (c.given) {
            EXPECT_EQ(j["rate_from"], "--rate") << c.rate;
        }
        // The recorded command line is expected to start with the tool's path, followed by the
        // arguments unchanged and in order.
        std::vector<std::string> line = {kScope};
        line.insert(line.end(), args.begin(), args.end());
        EXPECT_EQ(j["command_line"], line) << c.rate;
        EXPECT_TRUE(std::regex_match(j["started"].get<std::string>(), std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T.*")))
            << j["started"];
        ASSERT_EQ(j["captures"].size(), 3u) << c.rate;
        for (const Row &row : rows) {
            // Captures count from 1 in the CSV but from 0 in the JSON array.
            const auto &cap = j["captures"][size_t(row.capture - 1)];
            EXPECT_EQ(cap["codes"][size_t(row.index)], row.code);
            // At --rate 4000, sample 63 must move to 15.75 ms, although the CSV it came from has
            // it at 7.875 ms.
            EXPECT_NEAR(cap["times_s"][size_t(row.index)].get<double>(), row.index / c.rate, 1e-12) << c.rate;
        }
        // The extra arguments number 0, 2 and 4 in the three cases, and just the last of them
        // includes --measure.
        EXPECT_EQ(j.contains("measurements"), c.more.size() > 2) << c.rate;
    }
    // One recording to a JSON: of two files, which?
    auto r = scope({"--from-csv", csv, csv, "--json", json});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--json holds one recording"), std::string::npos) << r.err;
}

// One way to fail: what labels it in the test's messages, and says is a piece of text that must
// appear on standard error.
struct ExitCase
{
    const char *what;
    std::vector<std::string> args;
    int status;
    const char *says;
};

// The statuses fall into groups: 2 for a bad command line or an unusable file, 3 for a source that
// cannot be opened, 4 for a board that stops during the run.
TEST(ExitStatus, EachWayARunCannotStartOrGoOnHasItsStatusAndOneLine)
{
    const std::string headerOnly = temp("scope_header_only.csv");
    {
        // The inner block closes the stream, so the header is on disk before the tool reads it.
        std::ofstream f(headerOnly);
        f << "capture,index,time_s,code,volts\n";
    }
    const std::vector<ExitCase> cases = {
        {"no source", {}, 2, "no source"},
        {"two sources", {"--board", firmware("veltrane.elf"), "--tcp", "127.0.0.1:1"}, 2, "give one of"},
        {"unknown option", {"--board", firmware("veltrane.elf"), "--nonsense"}, 2, "nonsense"},
        {"chip input without a board", {"--tcp", "127.0.0.1:1", "--adc1", "const:1"}, 2, "--board only"},
        {"bad analog source", {"--board", firmware("veltrane.elf"), "--adc1", "wobble:3"}, 2, "--adc1"},
        {"tcp without port", {"--tcp", "localhost"}, 2, "HOST:PORT"},
        {"tcp port a name", {"--tcp", "127.0.0.1:notaport"}, 2, "the port must be a number from 1 to 65535"},
        {"tcp port past 65535", {"--tcp", "127.0.0.1:70000"}, 2, "the port must be a number from 1 to 65535"},
        {"tcp port 0", {"--tcp", "127.0.0.1:0"}, 2, "the port must be a number from 1 to 65535"},
        {"unwritable output", {"--board", firmware("veltrane.elf"), "--csv", "/nonexistent/dir/x.csv"}, 2,
         "cannot write /nonexistent/dir/x.csv"},
        {"missing CSV to plot", {"--from-csv", "/nonexistent.csv"}, 2, "cannot read /nonexistent.csv"},
        {"a CSV of no captures", {"--from-csv", headerOnly, "--png", temp("scope_header_only.png")}, 2,
         "scope_header_only.csv: no captures"},
        {"missing device", {"--port", "/dev/ttyNONEXISTENT9"}, 3, "cannot open /dev/ttyNONEXISTENT9: no such device"},
        {"not a serial port", {"--port", "/dev/null"}, 3, "cannot open /dev/null: not a serial port"},
        {"refused", {"--tcp", "127.0.0.1:1"}, 3, "cannot connect to 127.0.0.1:1: Connection refused"},
        {"missing image", {"--board", "/nonexistent.elf"}, 3, "/nonexistent.elf"},
        {"the board faults", {"--board", firmware("veltrane.elf"), "--dc1", "0"}, 4, "the board stopped"},
    };
    for (const ExitCase &c : cases) {
        auto r = scope(c.args, 30000);
        EXPECT_TRUE(r.exited) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
        // This is how the C++ runtime reports an uncaught exception, so finding it would mean that
        // an error escaped the tool's own handling.
        EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << c.what << ": " << r.err;
    }
}

// Each numeric option's bad values, NaN among them, refused with what it takes.
TEST(ExitStatus, ANumericOptionOutsideItsRangeIsOneLineSayingWhatItTakes)
{
    // The option under test comes last in args, and each of the values is appended to it in turn.
    struct Case
    {
        std::vector<std::string> args;
        std::vector<const char *> values;
        const char *says;
    };
    const std::string fw = firmware("veltrane.elf");
    // The values probe different mistakes: 0.4 and 1 lie just outside the confidence range, 8k has
    // text after the number, and 12345 is a valid number but no accepted speed. The --baud case
    // names a missing device yet expects status 2, so the speed must be refused before the device
    // is opened.
    const std::vector<Case> cases = {
        {{"--board", fw, "--captures"}, {"0", "-3", "abc", "1.5", "99999999999", ""},
         "--captures: must be a whole number of at least 1"},
        {{"--board", fw, "--rate"}, {"0", "-8000", "nan", "inf", "8k"}, "--rate: must be a positive number of Hz"},
        {{"--board", fw, "--timeout"}, {"0", "nan", "-1", "1e300"}, "--timeout: must be a positive number of seconds"},
        {{"--board", fw, "--measure", "sine", "--freq"}, {"0", "nan", "-440"},
         "--freq: must be a positive number of Hz"},
        {{"--board", fw, "--measure", "histogram", "--resolution"}, {"0", "nan"},
         "--resolution: must be a positive number of LSB"},
        {{"--board", fw, "--measure", "histogram", "--confidence"}, {"nan", "0.4", "1"},
         "--confidence: must be a number from 0.5 to 0.999999"},
        {{"--board", fw, "--enter-jitter"}, {"nan", "-0.1", "0.3"},
         "--enter-jitter: must be a number of seconds from 0"},
        {{"--board", fw, "--seed"}, {"-1", "x"}, "--seed: must be a whole number from 0"},
        {{"--port", "/dev/ttyNONEXISTENT9", "--baud"}, {"0", "12345", "nan"}, "--baud: must be one of 300, 600, 1200"},
    };
    for (const Case &c : cases)
        for (const char *v : c.values) {
            std::vector<std::string> args = c.args;
            args.push_back(v);
            auto r = scope(args, 10000);
            std::string what = args[args.size() - 2] + " '" + v + "'";
            EXPECT_TRUE(r.exited) << what;
            EXPECT_EQ(r.status, 2) << what << ": " << r.err;
            // rfind with position 0 can match only at the start, so the message must open with
            // this text. Together with the newline count below, that rules out anything printed
            // before or after the one line.
            EXPECT_EQ(r.err.rfind(std::string("veltrane-scope: ") + c.says, 0), 0u) << what << ": " << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << what << ": " << r.err;
        }
}

// Options that only something else reads, given without it.
TEST(ExitStatus, AnOptionWithoutTheOneItServesIsRefused)
{
    const std::string fw = firmware("veltrane.elf"), dir = temp("plots");
    struct Case
    {
        std::vector<std::string> args;
        const char *says;
    };
    // Each entry is run behind a valid --board, so the missing companion option is the one thing
    // left to complain about.
    const std::vector<Case> cases = {
        {{"--plots", dir}, "--plots applies to --measure"},
        {{"--plots-svg"}, "--plots-svg applies to --measure"},
        {{"--measure", "dc", "--plots-svg"}, "--plots-svg writes beside --plots"},
        {{"--freq", "440"}, "--freq applies to --measure"},
        {{"--window", "rect"}, "--window applies to --measure"},
        {{"--expect", "1.2,1.5"}, "--expect applies to --measure"},
        {{"--confidence", "0.9"}, "--confidence applies to --measure"},
        {{"--resolution", "0.2"}, "--resolution applies to --measure"},
        {{"--baud", "9600"}, "--baud applies to --port"},
        {{"--seed", "7"}, "--seed applies to --enter-jitter"},
        // The tests' standard output is a pipe.
        {{"--live"}, "--live redraws a terminal, and standard output is not one"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"--board", fw};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = scope(args, 10000);
        EXPECT_TRUE(r.exited) << c.says;
        EXPECT_EQ(r.status, 2) << c.says << ": " << r.err;
        EXPECT_EQ(r.err.rfind(std::string("veltrane-scope: ") + c.says, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // With --measure they are taken.
    auto r = scope({"--board", fw, "--captures", "2", "--measure", "histogram", "--plots", dir, "--plots-svg",
                    "--confidence", "0.9", "--resolution", "0.2", "--freq", "440", "--window", "rect", "--expect",
                    "1.2,1.5", "--no-plot"});
    // The counterpart of the refusals above: it shows that they came from the missing --measure
    // and not from the options or their values.
    EXPECT_EQ(r.status, 0) << r.err;
}

// Asking for help counts as success, and the text is expected on standard output rather than on
// standard error.
TEST(ExitStatus, HelpListsTheStatusesAndTheChipInputs)
{
    auto r = scope({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char *s : {"Exit status:", "  3  the device cannot be opened", "--adc1", "--dc1", "--strict", "--live"})
        EXPECT_NE(r.out.find(s), std::string::npos) << s;
}

} // namespace
