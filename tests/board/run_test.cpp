// The whole program on the board, through the veltrane-board binary: the
// dialogue byte for byte, the samples against their source, PC5's edges,
// the stack, the start-up probes, QEMU up to the prompt, and bad input.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <sstream>

#include "board_run.h"

namespace {

using namespace boardrun;

constexpr double kClockHz = 6e6;
constexpr int kTimerTicks = 751;  // load 750: the count runs 750..0, then reloads

std::vector<std::string> split(const std::string &s, const std::string &sep)
{
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        size_t n = s.find(sep, at);
        out.push_back(s.substr(at, n == std::string::npos ? n : n - at));
        if (n == std::string::npos)
            return out;
        at = n + sep.size();
    }
}

// The value lines between the prompts: the output must be the banner, then
// prompt, line, prompt, line ... prompt, with nothing else anywhere.
std::vector<std::string> valueLines(const std::string &out, size_t cycles)
{
    std::vector<std::string> lines;
    EXPECT_EQ(out.compare(0, kBanner.size(), kBanner), 0) << "no banner";
    std::vector<std::string> parts = split(out.substr(std::min(out.size(), kBanner.size())), kPrompt);
    EXPECT_EQ(parts.size(), cycles + 2) << "prompts: " << parts.size() - 1;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i == 0 || i + 1 == parts.size()) {
            EXPECT_EQ(parts[i], "") << "stray bytes around the prompts";
        } else {
            lines.push_back(parts[i]);
        }
    }
    return lines;
}

std::vector<int> values(const std::string &line)
{
    std::vector<int> v;
    for (const std::string &f : split(line, "\t")) {
        EXPECT_FALSE(f.empty()) << "empty field: two TABs in a row, or a leading/trailing TAB";
        EXPECT_LE(f.size(), 4u);
        EXPECT_EQ(f.find_first_not_of("0123456789"), std::string::npos) << "'" << f << "'";
        if (f.size() > 1) {
            EXPECT_NE(f[0], '0') << "leading zero in '" << f << "'";
        }
        v.push_back(f.empty() ? -1 : std::stoi(f));
        EXPECT_GE(v.back(), 0);
        EXPECT_LE(v.back(), 1023);
    }
    return v;
}

// PC5 from the VCD: (time in ns, level) for each change.
std::vector<std::pair<uint64_t, char>> pc5(const std::string &vcd)
{
    std::ifstream in(vcd);
    std::string line;
    uint64_t t = 0;
    std::vector<std::pair<uint64_t, char>> out;
    bool header = true;
    while (std::getline(in, line)) {
        if (header) {
            header = line.find("$enddefinitions") == std::string::npos;
            continue;
        }
        if (line.empty())
            continue;
        if (line[0] == '#')
            t = std::stoull(line.substr(1));
        else if (line.size() == 2 && line[1] == '!')
            out.emplace_back(t, line[0]);
    }
    return out;
}

uint16_t code(double v) { return uint16_t(std::clamp(std::floor(v / 3.0 * 1024.0), 0.0, 1023.0)); }

class Dialogue : public ::testing::TestWithParam<const char *>
{
protected:
    void SetUp() override
    {
        image = firmware(GetParam());
        REQUIRE_IMAGE(image);
    }
    std::string image;
};

const std::vector<std::string> kThreeCycles = {"--on-output", "sampling.\\r\\n", "\\r", "--until-output",
                                               "sampling.\\r\\n", "--count", "4"};

TEST_P(Dialogue, ThreeCyclesOfAConstantVoltageByteForByte)
{
    RunResult r = board(with({image, "--adc1", "const:1.5"}, kThreeCycles));
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    std::string line = "512";
    for (int i = 1; i < 64; ++i)
        line += "\t512";
    EXPECT_EQ(r.out, kBanner + kPrompt + line + kPrompt + line + kPrompt + line + kPrompt);
}

TEST_P(Dialogue, SamplesLieOnTheSineAtTheTimerRateAndPc5MarksEach)
{
    std::string vcd = temp(std::string(GetParam()) + ".vcd"), stats = temp(std::string(GetParam()) + ".json");
    RunResult r = board(with({image, "--adc1", "sine:440,1.4,1.5", "--vcd", vcd, "--stats", stats}, kThreeCycles));
    ASSERT_TRUE(r.exited && r.status == 0) << r.err;
    std::vector<std::string> lines = valueLines(r.out, 3);
    ASSERT_EQ(lines.size(), 3u);

    auto edges = pc5(vcd);
    ASSERT_GE(edges.size(), 2u);
    EXPECT_EQ(edges[0], std::make_pair(uint64_t(0), 'z')) << "an input at reset";
    EXPECT_EQ(edges[1].second, '0') << "PC5 is driven low at start-up";
    edges.erase(edges.begin());
    ASSERT_EQ(edges.size(), 1 + 3 * 64u);
    const double period = kTimerTicks / kClockHz;  // 125.17 us between samples
    const double kLatencyJitter = 8 / kClockHz;     // the longest instruction the loop waits in, and then some
    for (int c = 0; c < 3; ++c) {
        std::vector<int> v = values(lines[c]);
        ASSERT_EQ(v.size(), 64u) << "capture " << c;
        std::vector<double> t;
        for (int i = 0; i < 64; ++i) {
            auto [ns, level] = edges[1 + 64 * c + i];
            EXPECT_EQ(level, i % 2 ? '0' : '1') << "PC5 toggles once per sample";
            t.push_back(double(ns) * 1e-9);
            // The handler starts once the instruction in progress ends, so
            // each edge may come a few cycles late; the timer does not drift.
            if (i) {
                EXPECT_NEAR(t[i] - t[i - 1], period, kLatencyJitter) << "capture " << c << " sample " << i;
            }
        }
        EXPECT_NEAR(t[63] - t[0], 63 * period, kLatencyJitter) << "capture " << c;
        EXPECT_EQ(edges[64 * (c + 1)].second, '0') << "PC5 low after the capture";
        // The conversion happens a fixed time before each edge (the handler's
        // latency): some delay must fit all 64 values to within one step.
        int best = 1 << 20;
        for (double d = 0; d < 30e-6; d += 10e-9) {
            int worst = 0;
            for (int i = 0; i < 64 && worst < best; ++i)
                worst = std::max(worst, std::abs(v[i] - code(1.5 + 1.4 * std::sin(2 * std::numbers::pi * 440 * (t[i] - d)))));
            best = std::min(best, worst);
        }
        EXPECT_LE(best, 1) << "capture " << c << " does not follow the 440 Hz sine: " << lines[c];
    }

    nlohmann::json j = readJson(stats);
    EXPECT_EQ(j["pc5_edges"], 192);
    ASSERT_EQ(j["interrupts"].size(), 1u) << "only interrupt 17 is ever taken";
    EXPECT_EQ(j["interrupts"][0]["irq"], 17);
    EXPECT_EQ(j["interrupts"][0]["entries"], 192);
    EXPECT_EQ(j["interrupts"][0]["handler"], "ADC3_Handler");
    EXPECT_NEAR(j["uart0"]["baud"].get<double>(), 115384.6, 0.1);
    EXPECT_EQ(j["uart0"]["bytes_in"], 3);
    EXPECT_EQ(j["uart0"]["bytes_out"], r.out.size());
    EXPECT_TRUE(j["stack"]["within_budget"].get<bool>()) << j["stack"].dump();
    EXPECT_GE(j["stack"]["deepest_write"].get<uint32_t>(), j["stack"]["base"].get<uint32_t>());
    // The start-up's clearing of the area is not stack use: the deepest
    // write lies where the stack pointer went.
    EXPECT_LE(j["stack"]["top"].get<uint32_t>() - j["stack"]["deepest_write"].get<uint32_t>(),
              j["stack"]["top"].get<uint32_t>() - j["stack"]["lowest_sp"].get<uint32_t>() + 8);
    EXPECT_EQ(j["system_clock_hz"], 6000000);
    std::cout << GetParam() << ": stack " << j["stack"].dump() << "\n  handler " << j["interrupts"][0].dump()
              << "\n  " << j["instructions"] << " instructions, " << j["simulated_seconds"] << " s simulated, "
              << j["host_seconds"] << " s host\n";
}

TEST_P(Dialogue, CrLfStartsOneCaptureAndOtherBytesAreIgnored)
{
    // CR LF for Enter: the same dialogue as CR alone.
    RunResult crlf = board(with({image, "--adc1", "const:2", "--on-output", "sampling.\\r\\n", "\\r\\n",
                                 "--until-output", "sampling.\\r\\n", "--count", "4"}, {}));
    RunResult cr = board(with({image, "--adc1", "const:2"}, kThreeCycles));
    ASSERT_TRUE(crlf.exited && crlf.status == 0) << crlf.err;
    EXPECT_EQ(crlf.out, cr.out);
    // One Enter and a long wait: one capture, then the prompt, then nothing.
    RunResult once = board({image, "--adc1", "const:2", "--input-after", "sampling.\\r\\n", "--input", "\\r\\n",
                            "--until-time", "300ms"});
    EXPECT_EQ(once.status, 0) << once.err;
    EXPECT_EQ(valueLines(once.out, 1).size(), 1u);
    // Letters, LF, ESC and backspace: no capture, no echo.
    RunResult none = board({image, "--input-after", "sampling.\\r\\n", "--input", "ab\\n\\e\\b", "--until-time",
                            "300ms"});
    EXPECT_EQ(none.out, kBanner + kPrompt);
}

// The same image and options give the same bytes and figures; how the core
// is sliced into runs, and whether waiting loops are fast-forwarded, change
// nothing the program or its observer can see.
TEST_P(Dialogue, DeterministicAndUnchangedBySlicingOrFastForward)
{
    // With standard input not read, the board does the events from inside
    // the engine where it can.
    const std::vector<std::vector<std::string>> variants = {
        {}, {}, {"--no-fast-forward"}, {"--slice", "1"}, {"--slice", "97"}, {"--slice", "100000"},
        {"--input", ""}, {"--input", "", "--slice", "97"}, {"--input", "", "--no-fast-forward"}};
    std::vector<RunResult> runs;
    std::vector<nlohmann::json> stats;
    for (size_t i = 0; i < variants.size(); ++i) {
        std::string path = temp(std::string(GetParam()) + ".det" + std::to_string(i) + ".json");
        runs.push_back(board(with(with({image, "--stats", path}, kThreeCycles), variants[i])));
        ASSERT_EQ(runs.back().status, 0) << runs.back().err;
        nlohmann::json j = readJson(path);
        for (const char *k : {"host_seconds", "instructions_per_host_second", "executed_instructions_per_host_second",
                              "instructions_executed", "instructions_fast_forwarded", "cpu_runs"})
            j.erase(k);
        stats.push_back(j);
    }
    for (size_t i = 1; i < variants.size(); ++i) {
        std::string v = variants[i].empty() ? "a second run" : variants[i][0] + " " + variants[i].back();
        EXPECT_EQ(runs[i].out, runs[0].out) << v;
        EXPECT_EQ(stats[i], stats[0]) << v;
    }
}

// The waveform too: every PC5 edge and line change at the very same time
// with and without fast-forward, whatever the slicing. The dialogues include
// a key that arrives while a capture runs, and one with a line error.
TEST_P(Dialogue, WaveformUnchangedBySlicingOrFastForward)
{
    struct Dialog { const char *name; std::vector<std::string> args; };
    const std::vector<Dialog> dialogs = {
        {"three", kThreeCycles},
        {"typed-ahead", {"--input", "ab\\r\\r", "--rx-error", "1=fe", "--input-after", "sampling.\\r\\n",
                         "--until-time", "400ms"}},
        {"late-key", {"--input", "\\r", "--input-delay", "130ms", "--until-output", "sampling.\\r\\n", "--count", "2"}},
    };
    const std::vector<std::vector<std::string>> variants = {
        {"--no-fast-forward"}, {}, {"--slice", "1"}, {"--slice", "97"}, {"--slice", "100000"}};
    for (const Dialog &d : dialogs) {
        SCOPED_TRACE(d.name);
        std::vector<std::string> waves;
        for (size_t i = 0; i < variants.size(); ++i) {
            std::string vcd = temp(std::string(GetParam()) + ".wave-" + d.name + std::to_string(i) + ".vcd");
            RunResult r = board(with(with({image, "--vcd", vcd}, d.args), variants[i]));
            ASSERT_TRUE(r.exited && r.status == 0) << r.err;
            waves.push_back(slurp(vcd));
            EXPECT_GT(pc5(vcd).size(), 64u) << "no capture in the waveform";
        }
        for (size_t i = 1; i < variants.size(); ++i)
            EXPECT_TRUE(waves[i] == waves[0]) << (variants[i].empty() ? "default" : variants[i][0] + " " + variants[i].back())
                                              << " differs from --no-fast-forward";
    }
}

TEST_P(Dialogue, InputCanWaitForASimulatedTime)
{
    std::string vcd = temp(std::string(GetParam()) + ".delay.vcd");
    RunResult r = board({image, "--input", "\\r", "--input-delay", "200ms", "--until-output", "sampling.\\r\\n",
                         "--count", "2", "--vcd", vcd});
    ASSERT_EQ(r.status, 0) << r.err;
    auto e = pc5(vcd);
    e.erase(e.begin());  // the reset value
    ASSERT_EQ(e.size(), 65u);
    EXPECT_GT(e[1].first, 200000000u) << "the capture began before the key was sent";
    EXPECT_LT(e[1].first, 201000000u) << "the key took too long to arrive";
}

INSTANTIATE_TEST_SUITE_P(BothImages, Dialogue, ::testing::Values("veltrane.elf", "veltrane-b.elf"),
                         [](const auto &info) { return std::string(info.param).find("-b") != std::string::npos ? "B" : "A"; });

TEST(Probe, StartupProbesReportDoneZero)
{
    for (const char *p : {"startup-probe-a.elf", "startup-probe-b.elf"}) {
        SCOPED_TRACE(p);
        RunResult r = board({firmware(p), "--until-output", "DONE"});
        r.out.erase(std::remove(r.out.begin(), r.out.end(), '\r'), r.out.end());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 16) << r.out;
        RunResult all = board({firmware(p), "--until-output", "DONE 0\\n"});
        EXPECT_EQ(all.status, 0) << all.out << all.err;
    }
}

TEST(Exit, StatusTellsHowTheRunEnded)
{
    std::string img = firmware("veltrane.elf");
    REQUIRE_IMAGE(img);
    RunResult limit = board({img, "--until-output", "never", "--until-time", "50ms"});
    EXPECT_EQ(limit.status, 1) << limit.err;
    // Standard input stays open here: the empty script says no key will come.
    RunResult idle = board({img, "--input", "", "--until-output", "never"});
    EXPECT_EQ(idle.status, 5) << idle.err;
    EXPECT_NE(idle.err.find("UARTCharGet"), std::string::npos) << "names where it waits: " << idle.err;
    RunResult bytes = board({img, "--until-bytes", "10"});
    EXPECT_EQ(bytes.status, 0);
    EXPECT_EQ(bytes.out, kBanner.substr(0, 10));
}

TEST(BadInput, ClearErrorAndStatusTwo)
{
    std::string text = temp("board-notelf.elf");
    std::ofstream(text) << "not an image\n";
    std::string img = firmware("veltrane.elf");
    struct Case { std::vector<std::string> args; const char *says; };
    const std::vector<Case> cases = {
        {{"/nonexistent/veltrane.elf"}, "No such file"},
        {{text}, "not an ELF file"},
        {{"/bin/true"}, "not for ARM"},
        {{std::string(VELTRANE_BOARD_IMAGES) + "/outside.elf"}, "outside the board's memory"},
        {{img, "--adc1", "sine:abc"}, "--adc1"},
        {{img, "--adc2", "csv:/nonexistent/trace.csv"}, "cannot read CSV file"},
        {{img, "--until-time", "5parsecs"}, "unknown unit"},
        {{img, "--uart0", "serial"}, "expected stdio, pty, tcp:PORT or none"},
        {{img, "--input", "\\q"}, "unknown escape"},
        {{img, "--slice", "0"}, "slice"},
        {{img, "--rx-error", "3=xx"}, "unknown receive error"},
        {{img, "--did0", "banana"}, "--did0"},
        // A forgotten BYTES: the next option is not taken for it, nor an odd value dropped.
        {{img, "--on-output", "sampling.\\r\\n", "--until-output", "sampling.", "--count", "5"},
         "'--until-output' is an option"},
        {{img, "--on-output", "a", "b", "c"}, "'c' has no BYTES"},
        {{img, "--on-output", "a", "-h"}, "'-h' is an option"},
        {{img, "--until-time", ""}, "--until-time"},
        {{img, "--input-delay", ""}, "--input-delay"},
        {{img, "--uart0", "tcp:"}, "tcp port '' is not a whole number from 0 to 65535"},
        {{img, "--uart0", "tcp:-1"}, "from 0 to 65535"},
        {{img, "--uart0", "tcp:65536"}, "from 0 to 65535"},
        {{img, "--count", "3"}, "--count needs --until-output"},
        {{img, "--rx-error", "=fe"}, "the index '' is not a whole number"},
        {{img, "--rx-error", "-1=fe"}, "the index '-1' is not a whole number from 0"},
        {{img, "--rx-error", "0="}, "no receive error named"},
        {{img, "--vcd", temp("dup.vcd"), "--vcd-pins", "PC5"}, "PC5 is always in the waveform"},
        {{img, "--vcd", temp("dup.vcd"), "--vcd-pins", "PA0,PA0"}, "named twice"},
        {{img, "--vcd", temp("dup.vcd"), "--vcd-pins", "PB3", "--vcd-pins", "B.3"}, "named twice"},
        {{img, "--adc-missing", "5,,7"}, "--adc-missing"},
        {{img, "--dc2", ""}, "--dc2"},
        {{img, "--adc1", ""}, "--adc1: no source given"},
        {{img, "--engine", "unicorn", "--timing", "cycles"}, "one cycle per instruction"},
    };
    for (const Case &c : cases) {
        RunResult r = board(c.args, std::chrono::seconds(10));
        std::string what = c.args.back();
        EXPECT_TRUE(r.exited) << what;
        EXPECT_EQ(r.status, 2) << what << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << what << ": " << r.err;
    }
}

// QEMU runs the same image to the first prompt (it cannot capture: its timer
// lacks the 16-bit modes). Both must send the same bytes.
TEST(Qemu, SameBytesUpToTheFirstPrompt)
{
    for (const char *name : {"veltrane.elf", "veltrane-b.elf"}) {
        std::string img = firmware(name);
        REQUIRE_IMAGE(img);
        RunOptions q;
        q.argv = {"qemu-system-arm", "-M", "lm3s811evb", "-nographic", "-kernel", img, "-serial", "stdio",
                  "-monitor", "none"};
        q.until = [](const std::string &out) { return out.find(kPrompt) != std::string::npos; };
        q.timeout = std::chrono::seconds(20);
        RunResult qr = testsupport::run(q);
        ASSERT_TRUE(qr.done) << "QEMU did not reach the prompt: " << qr.out << qr.err;
        RunResult br = board({img, "--until-output", "sampling.\\r\\n"});
        ASSERT_EQ(br.status, 0) << br.err;
        EXPECT_EQ(br.out, qr.out.substr(0, qr.out.find(kPrompt) + kPrompt.size())) << name;
        std::cout << name << ": to the prompt, QEMU " << qr.seconds << " s, board " << br.seconds << " s (wall, with start-up)\n";
    }
}

} // namespace
