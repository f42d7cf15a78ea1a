// The board with the core: small images of our own that exercise interrupt
// entry and masking, the timer-to-ADC path, and faults and refusals.
#include <gtest/gtest.h>

#include <cstring>

#include "board.h"

namespace board {
namespace {

const std::string kImages = VELTRANE_BOARD_IMAGES;

struct Host1 : Host
{
    uint64_t maxInstructions = 20000000;
    bool boundary(Board &b) override { return b.instructions() < maxInstructions; }
    Cycle limit(Board &) override { return kNever; }
};

// Runs a test image to its own end: it halts in its endless loop after
// saying "done".
void runToDone(Board &b)
{
    Host1 h;
    RunEnd e = b.run(h);
    EXPECT_EQ(e.reason, EndReason::Halted) << e.message;
    EXPECT_NE(e.message.find("done"), std::string::npos) << e.message;
}

uint32_t word(const Board &b, const char *sym)
{
    auto a = b.image().symbol(sym);
    EXPECT_TRUE(a) << sym;
    return a ? b.readWord(*a) : 0xDEADBEEF;
}

TEST(BoardTest, InterruptWaitsForPrimaskAndIsTakenAtOnceWhenItClears)
{
    Image img = loadImage(kImages + "/irq.elf", memoryMap());
    Board b(img, {});
    runToDone(b);
    EXPECT_EQ(word(b, "seen_masked"), 0u) << "taken although PRIMASK was set";
    EXPECT_EQ(word(b, "seen_after"), 1u) << "not taken straight after CPSIE";
    EXPECT_EQ(word(b, "regs_ok"), 1u) << "registers or stack pointer not restored by the return";
    auto it = b.handlerStats().find(16 + 5);
    ASSERT_NE(it, b.handlerStats().end());
    EXPECT_EQ(it->second.entries, 1u);
    EXPECT_EQ(it->second.completed, 1u);
    EXPECT_EQ(it->second.minInstr, 8u) << "the handler's instructions, bx included";
    // The eight-word frame went below the stack pointer of the interrupted code.
    EXPECT_EQ(b.stack().deepestWrite, word(b, "sp_after") - 32);
}

TEST(BoardTest, TimerTimeoutTriggersTheAdcAndBothInterruptsArrive)
{
    BoardOptions o;
    o.analog[1] = parseAnalogSource("const:1.5");
    Board b(loadImage(kImages + "/capture.elf", memoryMap()), o);
    Host1 h;
    RunEnd e = b.run(h);
    EXPECT_EQ(e.reason, EndReason::Halted) << e.message;
    EXPECT_EQ(word(b, "nsamples"), 8u);
    auto samples = *b.image().symbol("samples");
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(b.readWord(samples + 4 * i), 512u) << "sample " << i;
    EXPECT_EQ(b.handlerStats().at(16 + 17).entries, 8u);
    EXPECT_EQ(b.handlerStats().at(16 + 19).entries, 8u);
    EXPECT_EQ(word(b, "ticks"), 8u);
    EXPECT_EQ(b.adc().conversions(), 8u);
}

// Code copied to RAM and called runs there as it would from flash, with its
// push counted as stack use, however the run is sliced.
TEST(BoardTest, CodeRunsFromRam)
{
    Image img = loadImage(kImages + "/ramcode.elf", memoryMap());
    for (uint32_t slice : {4096u, 1u, 7u}) {
        SCOPED_TRACE(slice);
        BoardOptions o;
        o.sliceInstructions = slice;
        Board b(img, o);
        runToDone(b);
        EXPECT_EQ(word(b, "result"), 28u);
        ASSERT_TRUE(b.stack().top);
        EXPECT_EQ(b.stack().deepestWrite, *b.stack().top - 8) << "the routine's push";
        EXPECT_TRUE(b.handlerStats().empty()) << "no exception was taken";
    }
}

// A wait that stores to RAM on every pass is no wait: fast-forward must not
// skip its passes, whatever the registers look like at each read.
TEST(BoardTest, PollThatCountsInRamRunsEveryPass)
{
    Image img = loadImage(kImages + "/pollcount.elf", memoryMap());
    uint32_t counted[2];
    for (bool skip : {false, true}) {
        BoardOptions o;
        o.skipIdle = skip;
        Board b(img, o);
        runToDone(b);
        counted[skip] = word(b, "passes");
    }
    // 20,001 cycles of the timer at about 12 cycles a pass.
    EXPECT_GT(counted[0], 1500u);
    EXPECT_EQ(counted[1], counted[0]) << "passes skipped by fast-forward";
}

struct FaultCase
{
    uint32_t which;
    EndReason reason;
    std::vector<const char *> words;  // all in the report
    bool ignoreUnmodelled = false;
};

class FaultTest : public ::testing::TestWithParam<FaultCase>
{
};

TEST_P(FaultTest, IsReportedWithWhereAndWhy)
{
    const FaultCase &c = GetParam();
    Image img = loadImage(kImages + "/faults.elf", memoryMap());
    uint32_t which = *img.symbol("which");
    bool patched = false;
    for (Segment &s : img.segments)
        if (which >= s.addr && which + 4 <= s.addr + s.bytes.size()) {
            std::memcpy(&s.bytes[which - s.addr], &c.which, 4);
            patched = true;
        }
    ASSERT_TRUE(patched);
    // Every engine says the same: the words come from the exception model they share.
    for (EngineKind engine : {EngineKind::Native, EngineKind::Unicorn, EngineKind::Lockstep}) {
        SCOPED_TRACE(int(engine));
        BoardOptions o;
        o.ignoreUnmodelled = c.ignoreUnmodelled;
        o.engine = engine;
        Board b(img, o);
        Host1 h;
        RunEnd e = b.run(h);
        EXPECT_EQ(e.reason, c.reason) << endReasonName(e.reason) << ": " << e.message;
        for (const char *w : c.words)
            EXPECT_NE(e.message.find(w), std::string::npos) << "'" << w << "' missing from: " << e.message;
    }
}

const FaultCase kFaults[] = {
    {1, EndReason::Stuck, {"HardFault_Handler", "write to flash at 0x1000", "flash_write"}},
    {2, EndReason::Stuck, {"HardFault_Handler", "UART0", "clock is off", "unclocked_read"}},
    {3, EndReason::Unmodelled, {"0x40008008", "touch_ssi0", "SSI0 is not modelled"}},
    {3, EndReason::Halted, {"touch_ssi0"}, true},
    {4, EndReason::Stuck, {"HardFault_Handler", "UART2 is absent"}},
    {5, EndReason::Stuck, {"HardFault_Handler", "undefined instruction", "undefined"}},
};

std::string faultName(const ::testing::TestParamInfo<FaultCase> &info)
{
    static const char *names[] = {"", "FlashWrite", "Unclocked", "Unmodelled", "Absent", "Undefined"};
    return std::string(names[info.param.which]) + (info.param.ignoreUnmodelled ? "Ignored" : "");
}

INSTANTIATE_TEST_SUITE_P(Cases, FaultTest, ::testing::ValuesIn(kFaults), faultName);

TEST(BoardTest, ImagesThatDoNotFitTheBoardAreRefused)
{
    EXPECT_THROW(loadImage(kImages + "/outside.elf", memoryMap()), std::runtime_error);
    try {
        loadImage(kImages + "/outside.elf", memoryMap());
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("outside the board's memory"), std::string::npos) << e.what();
    }
}

} // namespace
} // namespace board
