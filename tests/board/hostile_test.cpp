// veltrane-board used as a careless user or a hostile client would: output
// files it cannot write, clients that half-close or do not read, durations
// at the edge of the stated range, and a build whose images are missing.
#include <gtest/gtest.h>

#include <unistd.h>

#include "board_run.h"

namespace {

using namespace boardrun;

// This very test binary, run on one of its own tests with the images
// pointed at a folder that does not exist: the test fails, and is skipped
// only when skipping is asked for.
TEST(MissingImages, FailTheTestUnlessSkippingIsAllowed)
{
    if (std::getenv("VELTRANE_FIRMWARE_DIR"))
        GTEST_SKIP() << "already the inner run";
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    struct Case { const char *allow; int status; const char *says; };
    for (const Case &c : {Case{"", 1, "is not built; set VELTRANE_ALLOW_MISSING_IMAGES=1"},
                          Case{"1", 0, "is not built (VELTRANE_ALLOW_MISSING_IMAGES is set)"}}) {
        SCOPED_TRACE(std::string("VELTRANE_ALLOW_MISSING_IMAGES='") + c.allow + "'");
        RunOptions o;
        o.argv = {"env", "VELTRANE_FIRMWARE_DIR=/nonexistent", std::string("VELTRANE_ALLOW_MISSING_IMAGES=") + c.allow,
                  self, "--gtest_filter=Exit.*:BothImages/Dialogue.ThreeCycles*"};
        RunResult r = testsupport::run(o);
        ASSERT_TRUE(r.exited) << r.out << r.err;
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
}

// A file that cannot be opened ends the run before it starts; one whose
// writes or close fail ends it with a failure. Either way the message
// names the file and the status is not 0.
TEST(OutputFiles, AnyFailureNamesTheFileAndFailsTheRun)
{
    std::string img = firmware("veltrane.elf");
    REQUIRE_IMAGE(img);
    struct Case { const char *option, *path; bool runs; };
    const Case cases[] = {
        {"--stats", "/proc/x", false},
        {"--stats", "/nonexistent/stats.json", false},
        {"--stats", "/dev/full", true},
        {"--vcd", "/proc/x", false},
        {"--vcd", "/dev/full", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.path);
        RunResult r = board({img, "--until-output", "sampling.\\r\\n", c.option, c.path});
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(std::string("'") + c.path + "'"), std::string::npos) << r.err;
        if (!c.runs) {
            EXPECT_EQ(r.out, "") << "the run started although an output file could not be opened";
        }
    }
}

// The VCD declares UART0_RX: each byte typed shows on it as a frame at the
// line rate the program set (115385 baud: 8.667 us a bit), start bit low,
// data bits least significant first, stop bit high; a framing error shows
// as a low stop bit.
TEST(Waveform, ReceivedBytesAreFramesOnUart0Rx)
{
    std::string img = firmware("veltrane.elf");
    REQUIRE_IMAGE(img);
    std::string vcd = temp("rx.vcd");
    RunResult r = board({img, "--input-after", "sampling.\\r\\n", "--input", "\\x35\\x35", "--rx-error", "1=fe",
                         "--until-time", "300ms", "--vcd", vcd});
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream in(vcd);
    std::string line;
    uint64_t t = 0;
    std::vector<std::pair<uint64_t, char>> rx;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '#')
            t = std::stoull(line.substr(1));
        else if (line.size() == 2 && line[1] == '#' && t > 0)
            rx.emplace_back(t, line[0]);
    }
    // 0x35 = 0b00110101: start 0, then 1 0 1 0 1 1 0 0, stop.
    const char first[] = {'0', '1', '0', '1', '0', '1', '1', '0', '0', '1'};
    std::vector<char> levels;
    ASSERT_FALSE(rx.empty()) << "nothing on UART0_RX";
    uint64_t t0 = rx[0].first;
    // Rebuild the bit sequence by sampling the middle of each bit period.
    auto at = [&](double ns) {
        char v = '1';
        for (auto [when, l] : rx)
            if (double(when) <= ns)
                v = l;
        return v;
    };
    const double bitNs = 1e9 / (6e6 / (16 * (3 + 16 / 64.0)));
    for (int frame = 0; frame < 2; ++frame)
        for (int b = 0; b < 10; ++b) {
            char want = frame == 1 && b == 9 ? '0' : first[b];
            EXPECT_EQ(at(double(t0) + (frame * 10 + b + 0.5) * bitNs), want) << "frame " << frame << " bit " << b;
        }
    EXPECT_EQ(at(double(t0) + 20.5 * bitNs), '1') << "the line idles high after the second frame";
}

// Durations up to the stated 5000 hours hold: the run stops, or the input
// goes out, at the time asked for, not where a 63-bit picosecond count
// would have wrapped (about 2562 hours); past the limit is refused.
TEST(Durations, TheWholeStatedRangeHolds)
{
    std::string img = firmware("veltrane.elf");
    REQUIRE_IMAGE(img);
    struct Case { std::vector<std::string> args; int status; double lo, hi; };
    const Case cases[] = {
        {{"--until-time", "10800000"}, 0, 10800000, 10800000},
        {{"--until-time", "18000000"}, 0, 18000000, 18000000},
        {{"--until-time", "10799999999ms"}, 0, 10799999.999, 10799999.999},
        // The key waits 3000 hours; the capture and the next prompt follow it.
        {{"--input", "\\r", "--input-delay", "10800000", "--until-output", "sampling.\\r\\n", "--count", "2"}, 0,
         10800000, 10800000.1},
        {{"--until-time", "18000001"}, 2, 0, 0},
        {{"--input-delay", "18000000001ms"}, 2, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[c.args.size() > 2 && c.args[0] == "--input" ? 3 : 1]);
        std::string stats = temp("durations.json");
        std::remove(stats.c_str());
        RunResult r = board(with({img, "--stats", stats}, c.args));
        ASSERT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status != 0) {
            EXPECT_NE(r.err.find("5000 hours"), std::string::npos) << r.err;
            continue;
        }
        double t = readJson(stats)["simulated_seconds"].get<double>();
        EXPECT_GE(t, c.lo * (1 - 1e-12));
        EXPECT_LE(t, c.hi * (1 + 1e-12));
    }
}

} // namespace
