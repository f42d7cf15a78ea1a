// The board's core on the images that once crashed the host, on every
// engine; bit-banding; and what the cycle timing changes and keeps.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cctype>
#include <string>

#include "board.h"
#include "process.h"

namespace board {
namespace {

const std::string kRepro = VELTRANE_REPRO_IMAGES;
const std::string kBin = VELTRANE_BIN_DIR "/veltrane-board";
const std::string kFirmware = VELTRANE_FIRMWARE_DIR;

struct Wrap
{
    const char *image;
    const char *engine;
};

class GuestAddressWrap : public ::testing::TestWithParam<Wrap>
{
};

// A stack pointer of 0 pushing, and a handler that returns on a stack at
// 0xFFFFFFF0: the frame's addresses wrap around 32 bits. The program
// faults (exit 3, saying so); the host process does not die. Both images
// end in lockup on the chip: the first stacks into the system region and
// fetches from it; the second's failed unstacking takes HardFault, whose
// vector (0) lacks the Thumb bit.
TEST_P(GuestAddressWrap, EndsAsAFaultNotAHostCrash)
{
    const Wrap &w = GetParam();
    testsupport::RunOptions o;
    o.argv = {kBin, kRepro + "/" + w.image + ".elf", "--engine", w.engine, "--uart0", "none", "--until-time", "10ms"};
    testsupport::RunResult r = testsupport::run(o);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 3) << r.err;
    std::string why = r.err;
    for (char &c : why)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    bool says = false;
    for (const char *w : {"lockup", "fault", "stack", "frame"})
        says |= why.find(w) != std::string::npos;
    EXPECT_TRUE(says) << "names neither a fault nor the stack: " << r.err;
    EXPECT_NE(why.find("lockup"), std::string::npos) << r.err;
    EXPECT_EQ(why.find("differ"), std::string::npos) << "the engines in lockstep disagree: " << r.err;
}

INSTANTIATE_TEST_SUITE_P(Images, GuestAddressWrap,
                         ::testing::Values(Wrap{"sp-zero", "native"}, Wrap{"sp-zero", "unicorn"},
                                           Wrap{"unstack-wrap", "native"}, Wrap{"unstack-wrap", "unicorn"},
                                           Wrap{"unstack-wrap", "lockstep"}, Wrap{"sp-zero", "lockstep"}),
                         [](const auto &info) {
                             std::string n = std::string(info.param.image) + "_" + info.param.engine;
                             for (char &c : n)
                                 if (c == '-')
                                     c = '_';
                             return n;
                         });

struct UntilHalted : Host
{
    bool boundary(Board &b) override { return b.instructions() < 100000; }
    Cycle limit(Board &) override { return kNever; }
};

// Each word of the SRAM alias region reads and writes one bit of its word,
// on every engine.
class BitBand : public ::testing::TestWithParam<EngineKind>
{
};

TEST_P(BitBand, AliasWordsReachOneBitOfRam)
{
    BoardOptions o;
    o.engine = GetParam();
    Board b(loadImage(kRepro + "/bitband.elf", memoryMap()), o);
    UntilHalted h;
    RunEnd e = b.run(h);
    EXPECT_EQ(e.reason, EndReason::Halted) << e.message;
    EXPECT_EQ(b.readWord(0x20000004), 2u) << "bit 1 of the word at 0x20000004, set through 0x22000084";
    EXPECT_EQ(b.readWord(0x20000008), 1u) << "the alias word reads the bit back as 0 or 1";
}

INSTANTIATE_TEST_SUITE_P(Engines, BitBand, ::testing::Values(EngineKind::Native, EngineKind::Unicorn),
                         [](const auto &info) { return info.param == EngineKind::Native ? "native" : "unicorn"; });

// The capture's bytes do not depend on what an instruction costs: the
// sample period is the timer's; the handler's cost is not.
struct Dialogue : Host
{
    std::string out;
    std::string prompt = "sampling.\r\n";
    int prompts = 0, wanted = 3;
    bool boundary(Board &) override { return prompts < wanted; }
    Cycle limit(Board &) override { return kNever; }
};

std::string dialogue(engine::Timing timing, std::map<int, HandlerStats> &stats)
{
    BoardOptions o;
    o.timing = timing;
    o.analog[1] = parseAnalogSource("const:1.2");
    Board b(loadImage(kFirmware + "/veltrane.elf", memoryMap()), o);
    Dialogue d;
    b.onUartByte = [&](int uart, uint8_t byte, uint64_t) {
        if (uart != 0)
            return;
        d.out += char(byte);
        if (d.out.size() >= d.prompt.size() && d.out.compare(d.out.size() - d.prompt.size(), d.prompt.size(), d.prompt) == 0) {
            ++d.prompts;
            b.uart(0).send('\r', 0);
        }
    };
    RunEnd e = b.run(d);
    EXPECT_EQ(e.reason, EndReason::Host) << e.message;
    stats = b.handlerStats();
    return d.out;
}

TEST(Timing, CaptureBytesAreTheSameUnderBothTimings)
{
    std::map<int, HandlerStats> cycles, instructions;
    std::string a = dialogue(engine::Timing::Cycles, cycles);
    std::string b = dialogue(engine::Timing::Instructions, instructions);
    EXPECT_EQ(a, b);
    EXPECT_NE(a.find("\t409\t409\t"), std::string::npos) << "1.2 V is code 409.6, truncated: " << a.substr(0, 300);
    const HandlerStats &hc = cycles.at(16 + 17), &hi = instructions.at(16 + 17);
    EXPECT_EQ(hc.entries, 128u);
    EXPECT_EQ(hi.entries, 128u);
    // Counted in instructions the handler costs one cycle each; counted in
    // cycles it costs more, and its instructions are the same either way.
    EXPECT_EQ(hi.sumCycles, hi.sumInstr);
    EXPECT_EQ(hc.sumInstr, hi.sumInstr);
    EXPECT_GT(hc.sumCycles, hc.sumInstr);
}

} // namespace
} // namespace board

namespace board {
namespace {

// Without UART0 the console never opens and the program loops on a key
// that cannot come, storing the same words on its stack each time: the
// board says so and ends with exit 5 rather than running for ever.
TEST(NoProgress, ALoopThatOnlyRewritesItsStackEndsTheRun)
{
    testsupport::RunOptions o;
    o.argv = {kBin, kFirmware + "/veltrane.elf", "--dc2", "0", "--uart0", "none", "--fast", "--until-output", "sampling."};
    testsupport::RunResult r = testsupport::run(o);
    ASSERT_TRUE(r.exited) << "still running: " << r.err;
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_NE(r.err.find("main"), std::string::npos) << "names where it loops: " << r.err;
}

// A loop that stores a changing value is progress: a counting loop in
// the firmware's start-up and the whole dialogue still run with the probe
// looking at quiet stretches.
TEST(NoProgress, ComputingCodeIsNotMistakenForALoop)
{
    testsupport::RunOptions o;
    o.argv = {kBin, kFirmware + "/bench-compute.elf", "--uart0", "stdio", "--fast", "--until-output", "DONE"};
    o.timeout = std::chrono::milliseconds(60000);
    testsupport::RunResult r = testsupport::run(o);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("CRC "), std::string::npos) << r.out;
}

} // namespace
} // namespace board
